// Wheel zoom and mouse pan of a picture shown as an element's background.
//
// The zoom level is a percentage of the element's width. Turning the wheel towards
// the user zooms out; while zoomed in, the mouse position inside the element chooses
// which part of the picture is shown, with a margin along the edges that reaches the
// picture's border before the pointer leaves the element.

export const ZOOM_DEFAULTS = Object.freeze({
  initialLevel: 100,
  minLevel: 50,
  maxLevel: 300,
  wheelFactor: 0.6,
  snapDistance: 9,
  edgeMargin: 20,
})

const PIXELS_PER_LINE = 40
const PIXELS_PER_PAGE = 800
const DOM_DELTA_LINE = 1
const DOM_DELTA_PAGE = 2

// The wheel's vertical movement in pixels, whatever unit the browser counted it in.
export function wheelPixels(deltaY, deltaMode) {
  if (deltaMode === DOM_DELTA_LINE) return deltaY * PIXELS_PER_LINE
  if (deltaMode === DOM_DELTA_PAGE) return deltaY * PIXELS_PER_PAGE
  return deltaY
}

export function zoomAfterWheel(level, deltaY, deltaMode, options = ZOOM_DEFAULTS) {
  const movement = wheelPixels(deltaY, deltaMode)
  if (!Number.isFinite(movement)) return level
  const next = level - movement * options.wheelFactor
  return Math.min(options.maxLevel, Math.max(options.minLevel, next))
}

// The background size in percent for a zoom level: close to 100 shows exactly 100.
export function backgroundSizePercent(level, options = ZOOM_DEFAULTS) {
  return Math.abs(level - 100) <= options.snapDistance ? 100 : level
}

function axisPercent(offset, length, margin) {
  const span = length - 2 * margin
  if (!(span > 0)) return 50
  return ((offset - margin) / span) * 100
}

// The background position in percent for the pointer at (x, y) inside an element of
// the given size; centred unless zoomed in.
export function backgroundPositionPercent(level, x, y, width, height, options = ZOOM_DEFAULTS) {
  if (!(level > 100)) return { x: 50, y: 50 }
  return {
    x: axisPercent(x, width, options.edgeMargin),
    y: axisPercent(y, height, options.edgeMargin),
  }
}

// Binds the behaviour to one element. The level belongs to the element, so it stays as
// it is when the element is given another picture.
export class ZoomNPan {
  constructor(element, options = {}) {
    this.element = element
    this.options = { ...ZOOM_DEFAULTS, ...options }
    this.level = this.options.initialLevel
    this.onWheel = this.onWheel.bind(this)
    this.onMouseMove = this.onMouseMove.bind(this)
  }

  attach() {
    this.element.addEventListener('wheel', this.onWheel, { passive: false })
    this.element.addEventListener('mousemove', this.onMouseMove)
    return this
  }

  detach() {
    this.element.removeEventListener('wheel', this.onWheel, { passive: false })
    this.element.removeEventListener('mousemove', this.onMouseMove)
  }

  onWheel(event) {
    event.preventDefault()
    this.level = zoomAfterWheel(this.level, event.deltaY, event.deltaMode, this.options)
    this.element.style.backgroundSize = `${backgroundSizePercent(this.level, this.options)}%`
    this.pan(event)
  }

  onMouseMove(event) {
    this.pan(event)
  }

  pan(event) {
    const box = this.element.getBoundingClientRect()
    const position = backgroundPositionPercent(
      this.level,
      event.clientX - box.left,
      event.clientY - box.top,
      box.width,
      box.height,
      this.options,
    )
    this.element.style.backgroundPosition = `${position.x}% ${position.y}%`
  }
}
