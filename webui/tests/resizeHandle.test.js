import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import ResizeHandle from '../src/components/ResizeHandle.vue'

let wrapper

const sizes = () => fakePlugin.calls.filter((call) => call.name === 'resizeEditor').map((call) => call.params)

function pointer(type, x, y, target = window) {
  target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, pointerId: 1 }))
}

// Presses the handle at (1000, 700) with the page at 1000 by 700 pixels.
function press() {
  const handle = wrapper.find('[data-testid="resize-handle"]').element
  const event = new PointerEvent('pointerdown', { clientX: 1000, clientY: 700, bubbles: true, cancelable: true, pointerId: 1 })
  handle.dispatchEvent(event)
  return event
}

beforeEach(() => {
  vi.useFakeTimers()
  fakePlugin.reset()
  window.innerWidth = 1000
  window.innerHeight = 700
  wrapper = mount(ResizeHandle, { global: { plugins: [createPinia()] }, attachTo: document.body })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('resize handle', () => {
  it('sits in the bottom-right corner with its cursor and tooltip', () => {
    const handle = wrapper.find('[data-testid="resize-handle"]')
    expect(handle.classes()).toEqual(expect.arrayContaining(['fixed', 'right-0', 'bottom-0', 'size-4', 'cursor-nwse-resize', 'touch-none']))
    expect(handle.attributes('data-tip')).toBe('Drag to resize')
  })

  it('suppresses the browser\'s own action for the press', () => {
    expect(press().defaultPrevented).toBe(true)
  })

  it.each([
    ['larger', 250, 120, [1250, 820]],
    ['smaller', -150, -100, [850, 600]],
    ['left of 600 pixels', -700, 0, [600, 700]],
    ['above 500 pixels', 0, -650, [1000, 500]],
    ['into the corner', -5000, -5000, [600, 500]],
    ['by fractions', 10.6, -0.4, [1011, 700]],
  ])('asks for the size dragged %s', (_, dx, dy, size) => {
    press()
    pointer('pointermove', 1000 + dx, 700 + dy)
    expect(sizes()).toEqual([])
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([size])
  })

  it('sends at most one size per frame, the latest one', () => {
    press()
    pointer('pointermove', 1010, 710)
    pointer('pointermove', 1020, 720)
    pointer('pointermove', 1030, 730)
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([[1030, 730]])
    pointer('pointermove', 1040, 740)
    pointer('pointermove', 1050, 750)
    vi.advanceTimersToNextFrame()
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([[1030, 730], [1050, 750]])
  })

  it('sends the final size at once on a release mid-frame, and nothing more', () => {
    press()
    pointer('pointermove', 1100, 800)
    vi.advanceTimersToNextFrame()
    pointer('pointermove', 1200, 850)
    pointer('pointerup', 1200, 850)
    expect(sizes()).toEqual([[1100, 800], [1200, 850]])
    vi.advanceTimersToNextFrame()
    pointer('pointermove', 1300, 900)
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([[1100, 800], [1200, 850]])
  })

  it('sends nothing more on a release after the last frame went out', () => {
    press()
    pointer('pointermove', 1100, 800)
    vi.advanceTimersToNextFrame()
    pointer('pointerup', 1100, 800)
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([[1100, 800]])
  })

  it('ignores pointer moves when not pressed', () => {
    pointer('pointermove', 1100, 800)
    vi.advanceTimersToNextFrame()
    expect(sizes()).toEqual([])
  })
})
