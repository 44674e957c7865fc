// Reads a file the user picked, whole, as a data URL carrying the file's own MIME type.
// The promise rejects when the browser cannot read it (a read error, an aborted read,
// or something that is not a file at all).
export function readFileAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(reader.result)
      else reject(new TypeError('the file reader gave no data URL'))
    }
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'))
    reader.onabort = () => reject(new Error('reading the file was aborted'))
    try {
      reader.readAsDataURL(file)
    } catch (error) {
      reject(error)
    }
  })
}
