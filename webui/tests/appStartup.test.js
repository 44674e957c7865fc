import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { nextTick } from 'vue'
import App from '../src/App.vue'
import { useGlobalStore } from '../src/stores/global.js'
import { callNative } from '../src/juce/nativeBridge.js'

const EVENTS = [
  'appPropertiesUpdate',
  'statusUpdate',
  'parametersUpdate',
  'projectsUpdate',
  'cachedPicturesUpdate',
  'cachedPicturesHDUpdate',
  'localPicturesUpdate',
  'displayToast',
]

let wrapper

function mountApp(initialisationData = {}) {
  fakePlugin.reset()
  fakePlugin.setInitialisationData(initialisationData)
  const pinia = createPinia()
  wrapper = mount(App, { global: { plugins: [pinia] } })
  return useGlobalStore(pinia)
}

function registeredEvents() {
  return EVENTS.filter((eventId) => fakePlugin.listenerCount(eventId) > 0)
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('start-up sequence', () => {
  it('listens to the eight events 150 ms after mounting, one listener each', () => {
    mountApp()
    vi.advanceTimersByTime(149)
    expect(registeredEvents()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(registeredEvents()).toEqual(EVENTS)
    expect(EVENTS.map((eventId) => fakePlugin.listenerCount(eventId))).toEqual(EVENTS.map(() => 1))
  })

  it('asks for the settings, status and parameters, in this order, 250 ms after mounting', () => {
    mountApp()
    vi.advanceTimersByTime(249)
    expect(fakePlugin.calls).toEqual([])
    vi.advanceTimersByTime(1)
    expect(fakePlugin.calls).toEqual([
      { name: 'sendAppProperties', params: [] },
      { name: 'sendStatus', params: [] },
      { name: 'sendParameters', params: [] },
    ])
    vi.advanceTimersByTime(10000)
    expect(fakePlugin.calls).toHaveLength(3)
  })

  // The plug-in had a document not ready in time, or the page could not fetch it: the
  // page asks for it with the rest, in either mode (each view asks only for its own).
  it.each([
    ['the downscaled pictures', ['cachedPictures'], ['sendLocalPictures']],
    ['the full-size pictures', ['cachedPicturesHD'], ['sendLocalPictures']],
    ['the local pictures and the projects', ['localPictures', 'projects', 'cachedPictures'], ['sendLocalPictures', 'sendProjects']],
    ['the settings', ['appProperties'], []],
    ['nothing', [], []],
  ])('asks again for %s the page started without', (_, missing, asked) => {
    fakePlugin.reset()
    fakePlugin.setMissingInitialisationKeys(missing)
    const pinia = createPinia()
    wrapper = mount(App, { global: { plugins: [pinia] } })
    vi.advanceTimersByTime(250)
    expect(fakePlugin.callNames()).toEqual(['sendAppProperties', 'sendStatus', 'sendParameters', ...asked])
  })

  it('does not see an event emitted before its listeners exist', () => {
    const store = mountApp({ status: '{"status":{"logged":false}}' })
    vi.advanceTimersByTime(100)
    fakePlugin.emit('statusUpdate', '{"status":{"logged":true}}')
    expect(store.status).toEqual({ logged: false })
  })

  it('removes its listeners and cancels pending steps when unmounted', () => {
    mountApp()
    vi.advanceTimersByTime(150)
    wrapper.unmount()
    wrapper = undefined
    expect(registeredEvents()).toEqual([])
    vi.advanceTimersByTime(1000)
    expect(fakePlugin.calls).toEqual([])
  })

  it('registers nothing when unmounted before the listeners were due', () => {
    mountApp()
    vi.advanceTimersByTime(50)
    wrapper.unmount()
    wrapper = undefined
    vi.advanceTimersByTime(1000)
    expect(registeredEvents()).toEqual([])
  })
})

describe('events into the store', () => {
  it.each([
    ['appPropertiesUpdate', '{"userToken":"abc","resizeMaxDimensionLocal":"2268"}', 'appProperties', { userToken: 'abc', resizeMaxDimensionLocal: '2268' }],
    ['statusUpdate', '{"status":{"internet":true,"logged":true,"lastSync":"2024-01-02T03:04:05"}}', 'status', { internet: true, logged: true, lastSync: '2024-01-02T03:04:05' }],
    ['parametersUpdate', '{\n  "mode": 1,\n  "uniqueId": 23456\n}', 'parameters', { mode: 1, uniqueId: 23456 }],
    ['projectsUpdate', '{"projects":{"7":{"title":"EP","versions":{}}}}', 'projectsData', { projects: { 7: { title: 'EP', versions: {} } } }],
    ['cachedPicturesUpdate', '{"a":"data:image/jpeg;base64,AA=="}', 'cachedPictures', { a: 'data:image/jpeg;base64,AA==' }],
    ['cachedPicturesHDUpdate', '{"a":"data:image/png;base64,BB=="}', 'cachedPicturesHD', { a: 'data:image/png;base64,BB==' }],
    ['localPicturesUpdate', '{"p":{"id":"p","position":0,"type":"jpeg"}}', 'localPicturesData', { p: { id: 'p', position: 0, type: 'jpeg' } }],
  ])('"%s" fills the store', (eventId, text, field, expected) => {
    const store = mountApp()
    vi.advanceTimersByTime(150)
    fakePlugin.emit(eventId, text)
    expect(store[field]).toEqual(expected)
  })

  it('"displayToast" adds a toast', () => {
    const store = mountApp()
    vi.advanceTimersByTime(150)
    fakePlugin.emit('displayToast', '{"message":"A new picture has been added","type":"success"}')
    expect(store.toasts).toMatchObject([{ message: 'A new picture has been added', type: 'success', duration: 3500 }])
  })

  it('a "localPicturesUpdate" of "null" empties the local pictures', () => {
    const store = mountApp({ localPictures: '{"p":{"id":"p"}}' })
    vi.advanceTimersByTime(150)
    fakePlugin.emit('localPicturesUpdate', 'null')
    expect(store.localPicturesData).toEqual({})
  })

  it('an event text that does not parse leaves the store as it was', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = mountApp({ projects: '{"projects":{}}' })
    vi.advanceTimersByTime(150)
    fakePlugin.emit('projectsUpdate', '{"projects":')
    expect(store.projectsData).toEqual({ projects: {} })
  })
})

describe('layout', () => {
  const shownView = () => wrapper.find('[data-view]').exists() ? wrapper.find('[data-view]').attributes('data-view') : null

  it.each([
    ['{"mode":1}', 'cloud'],
    ['{"mode":2}', 'local'],
    ['{"mode":3}', null],
    ['{"mode":"1"}', null],
    ['null', null],
  ])('parameters %s show the %s view', (parameters, view) => {
    mountApp({ parameters })
    expect(shownView()).toBe(view)
  })

  it('switches the view when the mode changes, and hides both for "null" parameters', async () => {
    mountApp({ parameters: '{"mode":1}' })
    vi.advanceTimersByTime(150)
    fakePlugin.emit('parametersUpdate', '{"mode":2}')
    await nextTick()
    expect(shownView()).toBe('local')
    fakePlugin.emit('parametersUpdate', 'null')
    await nextTick()
    expect(shownView()).toBeNull()
  })

  it('stacks the navigation bar, the view, the footer, the dialog, the toasts and the handle', () => {
    mountApp({ parameters: '{"mode":1}' })
    const order = wrapper.findAll('[data-navbar], [data-view], [data-footer], [data-login-popup], [data-toast-container], [data-resize-handle]')
      .map((node) => Object.keys(node.attributes()).find((name) => name.startsWith('data-')))
    expect(order).toEqual(['data-navbar', 'data-view', 'data-footer', 'data-login-popup', 'data-toast-container', 'data-resize-handle'])
  })
})

describe('native calls', () => {
  it('send their arguments in order and resolve with the plug-in\'s answer', async () => {
    fakePlugin.reset()
    fakePlugin.answer('createProject', true)
    const answer = callNative('createProject', 'New album')
    expect(fakePlugin.calls).toEqual([{ name: 'createProject', params: ['New album'] }])
    vi.advanceTimersByTime(1)
    await expect(answer).resolves.toBe(true)
  })

  it('keep a call pending while the plug-in has not answered', async () => {
    fakePlugin.reset()
    let settled = false
    callNative('resizeEditor', 800, 600).then(() => { settled = true })
    vi.advanceTimersByTime(60000)
    await Promise.resolve()
    expect(settled).toBe(false)
    expect(fakePlugin.calls).toEqual([{ name: 'resizeEditor', params: [800, 600] }])
  })
})
