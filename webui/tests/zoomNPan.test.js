import { describe, expect, it } from 'vitest'
import {
  ZoomNPan,
  backgroundPositionPercent,
  backgroundSizePercent,
  wheelPixels,
  zoomAfterWheel,
} from '../src/lib/zoomNPan.js'

describe('wheel arithmetic', () => {
  it.each([
    [10, 0, 10],
    [-3, 0, -3],
    [3, 1, 120],
    [-1, 2, -800],
  ])('a movement of %s in mode %s counts %s pixels', (deltaY, deltaMode, pixels) => {
    expect(wheelPixels(deltaY, deltaMode)).toBe(pixels)
  })

  it.each([
    ['towards the user zooms out', 100, 10, 0, 94],
    ['away from the user zooms in', 100, -50, 0, 130],
    ['one line', 100, -1, 1, 124],
    ['clamped at 300', 290, -100, 0, 300],
    ['clamped at 50', 60, 3, 1, 50],
    ['one page clamps', 100, 1, 2, 50],
    ['no movement', 180, 0, 0, 180],
    ['a movement that is no number', 120, Number.NaN, 0, 120],
  ])('%s: level %s, delta %s (mode %s) gives %s', (_, level, deltaY, deltaMode, expected) => {
    expect(zoomAfterWheel(level, deltaY, deltaMode)).toBeCloseTo(expected, 10)
  })

  it.each([
    [100, 100],
    [91, 100],
    [109, 100],
    [90.9, 90.9],
    [109.1, 109.1],
    [50, 50],
    [300, 300],
  ])('level %s shows at %s percent', (level, size) => {
    expect(backgroundSizePercent(level)).toBe(size)
  })
})

describe('pan arithmetic', () => {
  it.each([
    ['not zoomed', 100, 10, 90, 440, 240, { x: 50, y: 50 }],
    ['zoomed out', 80, 10, 90, 440, 240, { x: 50, y: 50 }],
    ['zoomed in, top-left margin', 150, 20, 20, 440, 240, { x: 0, y: 0 }],
    ['zoomed in, bottom-right margin', 150, 420, 220, 440, 240, { x: 100, y: 100 }],
    ['zoomed in, middle', 150, 220, 120, 440, 240, { x: 50, y: 50 }],
    ['zoomed in, quarter', 101, 120, 70, 440, 240, { x: 25, y: 25 }],
    ['an element no wider than its margins', 150, 10, 10, 40, 30, { x: 50, y: 50 }],
  ])('%s', (_, level, x, y, width, height, expected) => {
    const position = backgroundPositionPercent(level, x, y, width, height)
    expect(position.x).toBeCloseTo(expected.x, 10)
    expect(position.y).toBeCloseTo(expected.y, 10)
  })
})

describe('ZoomNPan on an element', () => {
  function element() {
    const el = document.createElement('div')
    el.getBoundingClientRect = () => ({ left: 100, top: 50, width: 440, height: 240 })
    document.body.appendChild(el)
    return el
  }

  function wheel(el, deltaY, at = { clientX: 320, clientY: 170 }) {
    const event = new WheelEvent('wheel', { deltaY, deltaMode: 0, cancelable: true, ...at })
    el.dispatchEvent(event)
    return event
  }

  it('zooms with the wheel, prevents the page from scrolling and pans with the mouse', () => {
    const el = element()
    new ZoomNPan(el).attach()
    const event = wheel(el, -100)
    expect(event.defaultPrevented).toBe(true)
    expect(el.style.backgroundSize).toBe('160%')
    el.dispatchEvent(new MouseEvent('mousemove', { clientX: 120, clientY: 70 }))
    expect(el.style.backgroundPosition).toBe('0% 0%')
    el.dispatchEvent(new MouseEvent('mousemove', { clientX: 520, clientY: 270 }))
    expect(el.style.backgroundPosition).toBe('100% 100%')
  })

  it('centres the picture again once zoomed back to 100', () => {
    const el = element()
    new ZoomNPan(el).attach()
    wheel(el, -100)
    el.dispatchEvent(new MouseEvent('mousemove', { clientX: 120, clientY: 70 }))
    wheel(el, 105)
    expect(el.style.backgroundSize).toBe('100%')
    el.dispatchEvent(new MouseEvent('mousemove', { clientX: 120, clientY: 70 }))
    expect(el.style.backgroundPosition).toBe('50% 50%')
  })

  it('stops reacting once detached', () => {
    const el = element()
    const zoom = new ZoomNPan(el).attach()
    zoom.detach()
    const event = wheel(el, -100)
    expect(event.defaultPrevented).toBe(false)
    expect(el.style.backgroundSize).toBe('')
  })
})
