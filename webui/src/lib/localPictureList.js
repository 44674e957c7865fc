// The local picture list as the local view browses it: the order of the records the
// plug-in sends and the move-up / move-down rules.
import { isRecord, recordsByPosition } from '../utils/records.js'

function isPosition(value) {
  return Number.isInteger(value) && value >= 0
}

// The records of the local pictures document ordered by ascending position; records
// with equal positions keep the document's order. Anything that is not a record is
// left out, and an empty or missing document gives no items.
export function orderedLocalPictures(localPicturesData) {
  return recordsByPosition(localPicturesData)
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
