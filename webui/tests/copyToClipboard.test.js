import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import CopyToClipboard from '../src/components/CopyToClipboard.vue'

// The system clipboard lies outside the page; it stands in with a recording writer.
let written
let refuse

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  written = []
  refuse = false
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text) => {
        if (refuse) return Promise.reject(new Error('not allowed'))
        written.push(text)
        return Promise.resolve()
      },
    },
  })
})

afterEach(() => {
  delete navigator.clipboard
  vi.useRealTimers()
})

function mountButton() {
  return mount(CopyToClipboard, { props: { text: 'A1B2C3' } })
}

const showsCheck = (wrapper) => wrapper.find('[data-testid="copy-done"]').exists()

describe('copy button', () => {
  it('copies the text and shows the check mark for 2000 ms', async () => {
    const wrapper = mountButton()
    expect(wrapper.attributes('data-tip')).toBe('Copy to clipboard')
    await wrapper.trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(written).toEqual(['A1B2C3'])
    expect(showsCheck(wrapper)).toBe(true)

    await vi.advanceTimersByTimeAsync(1999)
    await nextTick()
    expect(showsCheck(wrapper)).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await nextTick()
    expect(showsCheck(wrapper)).toBe(false)
    expect(wrapper.find('[data-testid="copy-icon"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('does not copy again while the check mark shows', async () => {
    const wrapper = mountButton()
    await wrapper.trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    await wrapper.trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    expect(written).toEqual(['A1B2C3'])
    await wrapper.trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(written).toEqual(['A1B2C3', 'A1B2C3'])
    wrapper.unmount()
  })

  it('changes nothing when the clipboard refuses the text', async () => {
    refuse = true
    const wrapper = mountButton()
    await wrapper.trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(showsCheck(wrapper)).toBe(false)
    wrapper.unmount()
  })
})
