// The local picture list as the local view browses it: the order of the records the
// plug-in sends, the index of the picture shown, navigation with wrap-around, the
// move-up / move-down rules and which key presses turn the pictures.
import { sortBy } from 'lodash-es'

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function isPosition(value) {
  return Number.isInteger(value) && value >= 0
}

// The records of the local pictures document ordered by ascending position; records
// with equal positions keep the document's order. Anything that is not a record is
// left out, and an empty or missing document gives no items.
export function orderedLocalPictures(localPicturesData) {
  if (!isRecord(localPicturesData)) return []
  const records = Object.values(localPicturesData).filter(isRecord)
  return sortBy(records, (record) => (typeof record.position === 'number' ? record.position : Infinity))
}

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

// " Move up " for the item shown at index: the position to send and the index the view
// moves to, or null when nothing happens (no item, or already at position 0).
export function moveUp(item, index) {
  if (!isRecord(item) || !isPosition(item.position) || item.position === 0) return null
  return { position: item.position - 1, index: Math.max(0, index - 1) }
}

// " Move down ": the same for the next place; nothing for the last picture.
export function moveDown(item, index, count) {
  if (!isRecord(item) || !isPosition(item.position) || item.position >= count - 1) return null
  return { position: item.position + 1, index: Math.min(count - 1, index + 1) }
}

export function canMoveUp(index) {
  return index > 0
}

export function canMoveDown(index, count) {
  return index < count - 1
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
