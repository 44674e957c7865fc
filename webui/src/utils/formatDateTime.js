import { isPresent } from './records.js'

const DATE_TIME_OPTIONS = Object.freeze({
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
})

// A date and time text (ISO 8601 from the plug-in or the web service) in the browser's
// locale and time zone. An absent or empty text gives a single space, so the element
// showing it keeps its line height.
export function formatDateTime(text) {
  if (!isPresent(text)) return ' '
  return new Date(text).toLocaleString(undefined, DATE_TIME_OPTIONS)
}
