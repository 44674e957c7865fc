import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import SettingsPopup from '../src/components/SettingsPopup.vue'
import { mountWithStore } from './support/mountWithStore.js'

let wrapper
let store

const settings = {
  resize: '1',
  resizeMaxDimensionCloud: '800',
  resizeMaxDimensionLocal: '2268',
  localSave: '0',
  localSaveFolder: '/home/me/Veltrix',
}

function mountSettings(appProperties = settings) {
  ;({ wrapper, store } = mountWithStore(SettingsPopup, { state: { appProperties, showSettingsPopup: true } }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const edits = () => fakePlugin.calls.filter((call) => call.name === 'editAppProperty').map((call) => call.params)

// The plug-in stores every value as text and sends all settings back.
async function pluginStores(key, value) {
  const text = value === true ? '1' : value === false ? '0' : String(value)
  store.appProperties = { ...store.appProperties, [key]: text }
  await nextTick()
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('settings fields', () => {
  it('show the settings', () => {
    mountSettings()
    expect(byTestId('settings-cloud-size').element.value).toBe('800')
    expect(byTestId('settings-local-size').element.value).toBe('2268')
    expect(byTestId('settings-resize').element.checked).toBe(true)
    expect(byTestId('settings-local-save').element.checked).toBe(false)
    expect(byTestId('settings-local-folder').element.value).toBe('/home/me/Veltrix')
    expect(wrapper.text()).toContain('This folder is common for all plugin instances. Sub folders will be created for each instance.')
    expect(wrapper.text()).toContain("Please note that currently saved pictures won't be moved to the newly set folder.")
  })

  it.each([
    ['empty', { resizeMaxDimensionCloud: '', resizeMaxDimensionLocal: '' }],
    ['absent', {}],
  ])('show 1134 for sizes that are %s', (_, appProperties) => {
    mountSettings(appProperties)
    expect(byTestId('settings-cloud-size').element.value).toBe('1134')
    expect(byTestId('settings-local-size').element.value).toBe('1134')
    expect(byTestId('settings-local-folder').element.value).toBe('')
  })

  it('open and close with the store\'s flag; the close button clears it', async () => {
    mountSettings()
    expect(byTestId('settings-dialog').classes('modal-open')).toBe(true)
    await byTestId('settings-close').trigger('click')
    expect(store.showSettingsPopup).toBe(false)
    expect(byTestId('settings-dialog').classes('modal-open')).toBe(false)
  })
})

describe('sending settings', () => {
  it.each([
    ['resize', 'settings-resize', false, ['resize', false]],
    ['localSave', 'settings-local-save', true, ['localSave', true]],
  ])('sends the check box %s at once', async (_, testId, checked, call) => {
    vi.useFakeTimers()
    mountSettings()
    await byTestId(testId).setValue(checked)
    expect(edits()).toEqual([call])
  })

  it.each([
    ['cloud size', 'settings-cloud-size', '1500', ['resizeMaxDimensionCloud', 1500]],
    ['local size', 'settings-local-size', '3000', ['resizeMaxDimensionLocal', 3000]],
    ['local folder', 'settings-local-folder', '/data/pictures', ['localSaveFolder', '/data/pictures']],
  ])('sends the %s once, 1000 ms after its last change', async (_, testId, text, call) => {
    vi.useFakeTimers()
    mountSettings()
    await byTestId(testId).setValue(text.slice(0, 1))
    await vi.advanceTimersByTimeAsync(900)
    await byTestId(testId).setValue(text)
    await vi.advanceTimersByTimeAsync(999)
    expect(edits()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(edits()).toEqual([call])
    await vi.advanceTimersByTimeAsync(5000)
    expect(edits()).toEqual([call])
  })

  it('sends two fields changed within a second, each after its own wait', async () => {
    vi.useFakeTimers()
    mountSettings()
    await byTestId('settings-cloud-size').setValue('900')
    await vi.advanceTimersByTimeAsync(400)
    await byTestId('settings-local-size').setValue('1800')
    await vi.advanceTimersByTimeAsync(300)
    await byTestId('settings-local-folder').setValue('/tmp/shots')
    await vi.advanceTimersByTimeAsync(300)
    expect(edits()).toEqual([['resizeMaxDimensionCloud', 900]])
    await vi.advanceTimersByTimeAsync(400)
    expect(edits()).toEqual([['resizeMaxDimensionCloud', 900], ['resizeMaxDimensionLocal', 1800]])
    await vi.advanceTimersByTimeAsync(300)
    expect(edits()).toEqual([
      ['resizeMaxDimensionCloud', 900],
      ['resizeMaxDimensionLocal', 1800],
      ['localSaveFolder', '/tmp/shots'],
    ])
  })

  it.each([
    ['cloud', 'settings-cloud-size', 'resizeMaxDimensionCloud'],
    ['local', 'settings-local-size', 'resizeMaxDimensionLocal'],
  ])('sends "" for an emptied %s size, after which the field shows 1134', async (_, testId, key) => {
    vi.useFakeTimers()
    mountSettings()
    await byTestId(testId).setValue('')
    await vi.advanceTimersByTimeAsync(1000)
    expect(edits()).toEqual([[key, '']])
    await pluginStores(key, '')
    expect(byTestId(testId).element.value).toBe('1134')
  })

  it('keeps what is typed in a waiting field when the plug-in sends the settings meanwhile', async () => {
    vi.useFakeTimers()
    mountSettings()
    await byTestId('settings-cloud-size').setValue('950')
    await byTestId('settings-resize').setValue(false)
    await pluginStores('resize', false)
    expect(byTestId('settings-cloud-size').element.value).toBe('950')
    expect(byTestId('settings-resize').element.checked).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(edits()).toEqual([['resize', false], ['resizeMaxDimensionCloud', 950]])
    await pluginStores('resizeMaxDimensionCloud', 950)
    expect(byTestId('settings-cloud-size').element.value).toBe('950')
  })
})

describe('an echo of the settings that the store already holds', () => {
  // The plug-in sends its settings text after every edit; when the stored value did
  // not change, that text equals the one the store holds.
  const settingsText = (values) => JSON.stringify({ ...settings, ...values })

  function mountWithText(text) {
    mountSettings({})
    store.updateAppPropertiesFromJuce(text)
  }

  it.each([
    ['an emptied cloud size with "" stored', 'settings-cloud-size', { resizeMaxDimensionCloud: '' }, '', '1134'],
    ['an emptied local size with "" stored', 'settings-local-size', { resizeMaxDimensionLocal: '' }, '', '1134'],
    ['"0100" with "100" stored', 'settings-cloud-size', { resizeMaxDimensionCloud: '100' }, '0100', '100'],
    ['"0100" with "100" stored (local)', 'settings-local-size', { resizeMaxDimensionLocal: '100' }, '0100', '100'],
  ])('shows the stored value for %s once the field was sent', async (_, testId, stored, typed, shown) => {
    vi.useFakeTimers()
    mountWithText(settingsText(stored))
    await nextTick()
    await byTestId(testId).setValue(typed)
    await vi.advanceTimersByTimeAsync(1000)
    expect(edits()).toHaveLength(1)
    const held = store.appProperties
    store.updateAppPropertiesFromJuce(settingsText(stored))
    await nextTick()
    expect(store.appProperties).toBe(held) // the store kept its record
    expect(byTestId(testId).element.value).toBe(shown)
  })

  it('leaves a field the user is still typing in as typed', async () => {
    vi.useFakeTimers()
    const text = settingsText({ resizeMaxDimensionCloud: '100' })
    mountWithText(text)
    await nextTick()
    await byTestId('settings-cloud-size').setValue('0100')
    await vi.advanceTimersByTimeAsync(1000)
    await byTestId('settings-cloud-size').setValue('01000')
    store.updateAppPropertiesFromJuce(text)
    await nextTick()
    expect(byTestId('settings-cloud-size').element.value).toBe('01000')
    await vi.advanceTimersByTimeAsync(1000)
    store.updateAppPropertiesFromJuce(settingsText({ resizeMaxDimensionCloud: '1000' }))
    await nextTick()
    expect(byTestId('settings-cloud-size').element.value).toBe('1000')
  })
})
