// Reading the plug-in's and the web service's JSON values: what counts as a record,
// as a present value, and the order of items by their position.
import { sortBy } from 'lodash-es'

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

export function hasMember(value, key) {
  return isRecord(value) && Object.hasOwn(value, key)
}

// A member of a record, or undefined for anything that is not a record or lacks it.
export function member(record, key) {
  return hasMember(record, key) ? record[key] : undefined
}

// Neither missing nor empty text.
export function isPresent(value) {
  return value !== undefined && value !== null && value !== ''
}

// The records among the values of a document keyed by id, by ascending position;
// records with equal positions keep the document's order, and records without a
// numeric position go last. Anything that is not a record gives no items.
export function recordsByPosition(document) {
  return byPosition(recordsOf(document))
}

// The records among the values of a document keyed by id, in the document's order.
export function recordsOf(document) {
  return isRecord(document) ? Object.values(document).filter(isRecord) : []
}

// Items by ascending `position`, as recordsByPosition orders them.
export function byPosition(items) {
  return sortBy(items, (item) => (typeof item.position === 'number' ? item.position : Infinity))
}

// A value as text: empty for a missing one.
export function textOf(value) {
  return value === undefined || value === null ? '' : String(value)
}
