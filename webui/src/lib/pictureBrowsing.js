// Browsing a list of pictures one at a time, as both views do: the index of the
// picture shown, navigation with wrap-around, which key presses turn the pictures and
// how the shown picture's description appears.

// The index to keep after the number of items changed: back to 0 with no items or when
// the index is past the last item, unchanged otherwise.
export function clampedIndex(index, count) {
  if (count <= 0 || index > count - 1) return 0
  return index
}

export function previousIndex(index, count) {
  if (count <= 0) return 0
  return index <= 0 ? count - 1 : Math.min(index, count) - 1
}

export function nextIndex(index, count) {
  if (count <= 0) return 0
  return index >= count - 1 ? 0 : index + 1
}

const TEXT_ENTRY_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT'])

function comesFromTextEntry(target) {
  if (target === null || typeof target !== 'object') return false
  if (TEXT_ENTRY_TAGS.has(target.tagName)) return true
  return target.isContentEditable === true
}

// The step a key press asks for: -1 for ArrowLeft, +1 for ArrowRight, 0 for any other
// key and for any key typed into a text box or an input field, where the arrows move
// the text cursor instead.
export function arrowKeyStep(event) {
  if (comesFromTextEntry(event.target)) return 0
  if (event.key === 'ArrowLeft') return -1
  if (event.key === 'ArrowRight') return 1
  return 0
}

// How the shown picture's description appears: a box the user types in, a read-only
// text, or nothing.
export const DescriptionBox = Object.freeze({
  ReadOnly: 'readonly',
  Editable: 'editable',
  None: 'none',
})
