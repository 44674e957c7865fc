// Reading the JSON texts the plug-in hands to the page.

// Parses one document text. Answers { ok: true, value } or, for anything that is not a
// JSON text, { ok: false, error }.
export function parseDocument(text) {
  if (typeof text !== 'string') {
    return { ok: false, error: new TypeError(`expected a JSON text, got ${typeof text}`) }
  }
  try {
    return { ok: true, value: JSON.parse(text) }
  } catch (error) {
    return { ok: false, error }
  }
}

// A document that is null (or missing) reads as an empty record.
export function recordOrEmpty(value) {
  return value === null || value === undefined ? {} : value
}
