// The page on a contract file whose names of the plug-in's documents all differ from
// today's: the state tree's properties, the status record and its members, the local
// picture records' and the toasts' members, and the default picture size; and the
// page bridge's names the page reads (platform/webview/pageBridgeContract.json). Fed
// documents spelled with those names, the page works as it does with today's, so it
// reads every one of them through the contract; a name the page spelled itself
// would miss here.
import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { markRaw, nextTick } from 'vue'
import App from '../src/App.vue'
import Cloud from '../src/components/cloud/Cloud.vue'
import Footer from '../src/components/Footer.vue'
import Login from '../src/components/Login.vue'
import ModeToggle from '../src/components/ModeToggle.vue'
import LocalTrack from '../src/components/local/LocalTrack.vue'
import LocalPictures from '../src/components/local/LocalPictures.vue'
import SettingsPopup from '../src/components/SettingsPopup.vue'
import { useGlobalStore } from '../src/stores/global.js'
import { formatDateTime } from '../src/utils/formatDateTime.js'
import { mountWithStore } from './support/mountWithStore.js'
import {
  initialisationDataReady,
  missingInitialisationKeys,
  pluginPlatform,
  releaseInitialisationData,
} from '../src/juce/nativeBridge.js'

vi.mock('../src/bridgeContract.json', async (importOriginal) => {
  const { default: real } = await importOriginal()
  const renamed = structuredClone(real)
  for (const group of ['stateTree', 'status', 'localPicture', 'toast']) {
    for (const member of Object.keys(renamed[group])) renamed[group][member] = `the_${renamed[group][member]}`
  }
  renamed.statusRecord = `the_${real.statusRecord}`
  renamed.defaultMaxDimensionCloud = 1500
  return { default: renamed }
})

// The page bridge's names the page reads: its properties of window.__JUCE__ and the
// framework's platform key.
vi.mock('../../platform/webview/pageBridgeContract.json', async (importOriginal) => {
  const { default: real } = await importOriginal()
  const renamed = structuredClone(real)
  for (const group of ['page', 'juce']) {
    for (const member of Object.keys(renamed[group])) renamed[group][member] = `the_${renamed[group][member]}`
  }
  return { default: renamed }
})

let wrapper
let store

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const callsOf = (name) => fakePlugin.calls.filter((call) => call.name === name).map((call) => call.params)

function mountView(component, state) {
  ;({ wrapper, store } = mountWithStore(component, { state }))
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

const SIGNED_IN = { the_internet: true, the_logged: true, the_fromAnotherAccount: false }

describe('the status record', () => {
  it('is read from the initialisation data and from its event under the contract\'s names', () => {
    fakePlugin.reset()
    const record = { ...SIGNED_IN, the_userAccountId: 'acc', the_localLanConnected: true }
    fakePlugin.setInitialisationData({ status: JSON.stringify({ the_status: record }) })
    store = useGlobalStore(createPinia())
    expect(store.status).toEqual(record)
    expect(store.isReadOnly).toBe(false)
    expect(store.isLocalLanConnected).toBe(true)

    store.updateStatusFromJuce(JSON.stringify({ status: { the_logged: false } }))
    expect(store.status).toEqual(record)
    store.updateStatusFromJuce(JSON.stringify({ the_status: { the_internet: true, the_logged: false } }))
    expect(store.isReadOnly).toBe(true)
    expect(store.canChangeMode).toBe(true)
    store.parameters = { the_mode: 2 }
    expect(store.canChangeMode).toBe(false)
  })

  it('gives the alerts, the account corner and the footer\'s sync time', () => {
    mountView(Cloud, { status: { ...SIGNED_IN, the_fromAnotherAccount: true }, parameters: { the_mode: 1 } })
    expect(wrapper.findAll('[data-alert]').map((alert) => alert.attributes('data-alert'))).toEqual(['info'])
    wrapper.unmount()

    mountView(Login, { status: { the_logged: true, the_userEmail: 'me@studio.example' } })
    expect(byTestId('account-email').text()).toBe('me@studio.example')
    wrapper.unmount()

    mountView(Footer, { status: { the_lastSync: '2024-03-01T10:00:00Z' }, parameters: { the_mode: 1 } })
    expect(byTestId('footer-sync').text()).toContain(formatDateTime('2024-03-01T10:00:00Z'))
  })
})

describe('the state tree\'s properties', () => {
  it('give the mode and the selection', async () => {
    const projectsData = {
      projects: { p1: { id: 'p1', title: 'Album', versions: { v1: { id: 'v1', title: 'Mix', tracks: { t1: { id: 't1', title: 'Drums' } } } } } },
    }
    const parameters = { the_mode: 1, the_selectedProjectId: 'p1', the_selectedVersionId: 'v1', the_selectedTrackId: 't1' }
    mountView(Cloud, { status: SIGNED_IN, parameters, projectsData })
    expect(byTestId('select-project').element.value).toBe('p1')
    expect(byTestId('select-version').element.value).toBe('v1')
    expect(byTestId('select-track').element.value).toBe('t1')
    expect(byTestId('create-track-plus').exists()).toBe(true)
    wrapper.unmount()

    mountView(ModeToggle, { status: SIGNED_IN, parameters: { the_mode: 1 } })
    expect(byTestId('mode-switch').element.checked).toBe(true)
    store.parameters = { the_mode: 2 }
    await nextTick()
    expect(byTestId('mode-switch').element.checked).toBe(false)
  })

  it('give the local track title', () => {
    mountView(LocalTrack, { parameters: { the_localTrackTitle: 'Drums' } })
    expect(byTestId('local-track-title').element.value).toBe('Drums')
  })

  it('give the instance channel its account, instance and title', () => {
    fakePlugin.reset()
    store = useGlobalStore(createPinia())
    store.status = { the_userAccountId: 'acc' }
    store.parameters = { the_uniqueId: 42, the_localTrackTitle: 'Drums' }
    const joined = []
    const socket = markRaw({
      channel: (topic, params) => ({ join: () => joined.push({ topic, params }), on: () => {}, leave: () => {} }),
    })
    store.socket = socket
    store.socketOpened(socket)
    expect(joined).toEqual([
      { topic: 'local:acc', params: { presence: true, instance_id: 42, title: 'Drums' } },
      { topic: 'local_instance:acc_42', params: undefined },
    ])
  })
})

describe('the local picture records', () => {
  it('give the pictures, their order, descriptions, files and moves', async () => {
    const localPicturesData = {
      b: { the_id: 'b', the_position: 1, the_inserted_at: '2024-03-01T10:00:01Z', the_type: 'png' },
      a: { the_id: 'a', the_position: 0, the_description: 'first', the_type: 'jpeg', the_local_path: '/home/u/a.jpeg' },
    }
    mountView(LocalPictures, { localPicturesData })
    expect(byTestId('local-picture').attributes('data-picture-id')).toBe('a')
    expect(byTestId('local-description').element.value).toBe('first')
    await byTestId('local-open-browser').trigger('click')
    expect(callsOf('openToExternal')).toEqual([['file:///home/u/a.jpeg']])
    await byTestId('local-move-down').trigger('click')
    expect(callsOf('moveLocalPictureToPosition')).toEqual([['a', 1]])
    expect(byTestId('local-picture').attributes('data-picture-id')).toBe('b')
    expect(byTestId('local-picture-time').text()).toBe(formatDateTime('2024-03-01T10:00:01Z'))
    expect(byTestId('local-open-browser').exists()).toBe(false)
  })
})

describe('a toast', () => {
  it('gives its text and its kind', () => {
    fakePlugin.reset()
    store = useGlobalStore(createPinia())
    store.displayToast(JSON.stringify({ the_type: 'success', the_message: 'A new picture has been added' }))
    expect(store.toasts.map(({ message, type }) => ({ message, type }))).toEqual([
      { message: 'A new picture has been added', type: 'success' },
    ])
  })
})

describe('the default picture size', () => {
  it('is shown while the setting is not set', () => {
    mountView(SettingsPopup, { appProperties: {}, showSettingsPopup: true })
    expect(byTestId('settings-cloud-size').element.value).toBe('1500')
  })
})

describe('the page bridge\'s names', () => {
  it('give the platform, the promise of the initialisation data, the missing keys and the release', () => {
    const ready = Promise.resolve()
    const release = vi.fn()
    const juce = window.__JUCE__
    const saved = { ...juce }
    try {
      juce.initialisationData = { ...juce.initialisationData, the___juce__platform: ['from the renamed key'] }
      Object.assign(juce, {
        the_initialisationDataReady: ready,
        the_initialisationDataMissing: ['pictures'],
        the_releaseInitialisationData: release,
      })
      expect(pluginPlatform()).toBe('from the renamed key')
      expect(initialisationDataReady()).toBe(ready)
      expect(missingInitialisationKeys()).toEqual(['pictures'])
      releaseInitialisationData()
      expect(release).toHaveBeenCalledTimes(1)
    } finally {
      for (const key of Object.keys(juce)) if (!(key in saved)) delete juce[key]
      Object.assign(juce, saved)
    }
  })
})

// The page made whole on the renamed file still starts with the right view.
describe('the page', () => {
  it('shows the view of the mode the renamed property gives', () => {
    fakePlugin.reset()
    fakePlugin.setInitialisationData({ parameters: JSON.stringify({ the_mode: 2 }) })
    wrapper = mount(App, { global: { plugins: [createPinia()] } })
    expect(wrapper.find('[data-view="local"]').exists()).toBe(true)
    expect(wrapper.find('[data-view="cloud"]').exists()).toBe(false)
  })
})
