import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import FooterPluginVersion from '../src/components/FooterPluginVersion.vue'
import { pluginVersionApi } from '../src/services/pluginVersionApi.js'
import { isNewerVersion } from '../src/utils/isNewerVersion.js'
import { PageWebService, until } from './support/pageWebService.js'
import { mountWithStore } from './support/mountWithStore.js'

describe('version comparison', () => {
  it.each([
    [{ version_number: 7, version_text: '0.50' }, '6', true],
    [{ version_number: 7 }, '7', false],
    [{ version_number: 6 }, '7', false],
    [{ version_number: 10 }, '9', true],
    [{ version_number: 7 }, '', true],
    [{ version_number: 7 }, undefined, false],
    [{ version_text: '0.50' }, '6', false],
    [null, '6', false],
  ])('a record %j against the setting %j is newer: %s', (record, versionNumber, newer) => {
    expect(isNewerVersion(record, versionNumber)).toBe(newer)
  })
})

describe('version in the footer', { timeout: 30000 }, () => {
  let service
  let wrapper
  let store
  let checks

  function mountFooter(appProperties = {}) {
    ;({ wrapper, store } = mountWithStore(FooterPluginVersion, {
      state: { appProperties: { baseUrl: service.baseUrl, platform: 'linux', versionNumber: '6', versionText: 'v0.42', ...appProperties } },
    }))
  }

  const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
  const versionRequests = () => service.requestsTo('/api/plugin-version')

  // Lets the page handle the answer to its latest check.
  async function answered() {
    await checks.mock.results.at(-1).value
    await nextTick()
  }

  beforeEach(async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    checks = vi.spyOn(pluginVersionApi, 'getLastVersion')
    fakePlugin.reset()
    service = await new PageWebService().start()
    service.reply('/api/plugin-version', { version_number: 7, version_text: '0.50' })
  })

  afterEach(async () => {
    wrapper?.unmount()
    wrapper = undefined
    vi.useRealTimers()
    await service.stop()
  })

  it('checks 30 s after mounting and shows the update icon for a newer version', async () => {
    mountFooter()
    expect(byTestId('footer-version-text').text()).toBe('v0.42')
    await vi.advanceTimersByTimeAsync(29999)
    expect(checks).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(checks).toHaveBeenCalledTimes(1)
    await answered()

    const [request] = versionRequests()
    expect(request.method).toBe('GET')
    expect(request.query).toEqual({ os: 'linux' })
    expect(request.contentType).toBe('application/json')
    expect(byTestId('footer-update').attributes('data-tip')).toBe('A new plugin version is available: v0.50')
  })

  it('checks every hour from mounting, and a failed check hides the icon until one succeeds', async () => {
    mountFooter()
    await vi.advanceTimersByTimeAsync(30000)
    await answered()
    expect(byTestId('footer-update').exists()).toBe(true)

    service.reply('/api/plugin-version', 'not json')
    await vi.advanceTimersByTimeAsync(3600000 - 30000 - 1)
    expect(checks).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks).toHaveBeenCalledTimes(2)
    await answered()
    expect(byTestId('footer-update').exists()).toBe(false)

    service.reply('/api/plugin-version', { version_number: 8, version_text: '0.60' })
    await vi.advanceTimersByTimeAsync(3600000)
    expect(checks).toHaveBeenCalledTimes(3)
    await answered()
    expect(byTestId('footer-update').attributes('data-tip')).toBe('A new plugin version is available: v0.60')
    await until(() => versionRequests().length === 3)
  })

  it('shows no icon when the latest version is the plug-in\'s own', async () => {
    mountFooter({ versionNumber: '7' })
    await vi.advanceTimersByTimeAsync(30000)
    await answered()
    expect(versionRequests()).toHaveLength(1)
    expect(byTestId('footer-update').exists()).toBe(false)
  })

  it('keeps the version text it first showed', async () => {
    mountFooter()
    store.appProperties = { ...store.appProperties, versionText: 'v9.99' }
    await nextTick()
    expect(byTestId('footer-version-text').text()).toBe('v0.42')
  })

  it.each([
    ['without', '7'],
    ['with', '6'],
  ])('opens the download page on a click %s a newer version', async (_, versionNumber) => {
    mountFooter({ versionNumber })
    await vi.advanceTimersByTimeAsync(30000)
    await answered()
    await byTestId('footer-version').trigger('click')
    expect(fakePlugin.calls).toEqual([{ name: 'openToExternal', params: ['https://www.veltrix.example/plugin-download'] }])
  })

  it('stops checking when it unmounts', async () => {
    mountFooter()
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(3 * 3600000)
    expect(checks).not.toHaveBeenCalled()
  })
})
