// The local picture list as the local view browses it: the pictures of the records the
// plug-in sends, their order and the move-up / move-down rules.
import { byPosition, isRecord, recordsOf } from '../utils/records.js'
import { LocalPictureKey } from '../constants.js'

function isPosition(value) {
  return Number.isInteger(value) && value >= 0
}

// A record of the local pictures document, read by the members the plug-in writes, as a
// picture the view browses: { id, position, description, inserted_at, localPath }, as
// the account's pictures are browsed.
function pictureOf(record) {
  return {
    id: record[LocalPictureKey.id],
    position: record[LocalPictureKey.position],
    description: record[LocalPictureKey.description],
    inserted_at: record[LocalPictureKey.inserted_at],
    localPath: record[LocalPictureKey.local_path],
  }
}

// The pictures of the local pictures document ordered by ascending position; records
// with equal positions keep the document's order. Anything that is not a record is
// left out, and an empty or missing document gives no items.
export function orderedLocalPictures(localPicturesData) {
  return byPosition(recordsOf(localPicturesData).map(pictureOf))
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
