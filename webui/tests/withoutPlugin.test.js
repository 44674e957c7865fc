// The page opened in a plain browser (development server) has no window.__JUCE__:
// JUCE's frontend library puts a placeholder in its place, and the page must run on it.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { vi } from 'vitest'

// Importing the whole application for the first time takes seconds on a loaded machine.
describe('without the plug-in', { timeout: 30000 }, () => {
  it('starts with empty documents, mounts, listens and calls without throwing', async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    delete window.__JUCE__
    const { default: App } = await import('../src/App.vue')
    const { useGlobalStore } = await import('../src/stores/global.js')
    const { callNative } = await import('../src/juce/nativeBridge.js')
    expect(window.__JUCE__).toBeDefined()

    const pinia = createPinia()
    const wrapper = mount(App, { global: { plugins: [pinia] } })
    const store = useGlobalStore(pinia)
    for (const field of ['appProperties', 'status', 'parameters', 'projectsData', 'cachedPictures', 'cachedPicturesHD', 'localPicturesData']) {
      expect(store[field]).toEqual({})
    }
    expect(wrapper.find('[data-view]').exists()).toBe(false)

    vi.advanceTimersByTime(300)
    let settled = false
    callNative('sendProjects').then(() => { settled = true })
    await Promise.resolve()
    expect(settled).toBe(false)

    window.__JUCE__.backend.emitByBackend('parametersUpdate', JSON.stringify('{"mode":1}'))
    expect(store.parameters).toEqual({ mode: 1 })
    wrapper.unmount()
    vi.useRealTimers()
  })
})
