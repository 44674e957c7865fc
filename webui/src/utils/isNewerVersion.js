// Whether the latest-version record from the web service names a newer version than
// the plug-in's own version number (a settings text, taken as a number).
export function isNewerVersion(record, versionNumber) {
  if (typeof record !== 'object' || record === null) return false
  return record.version_number > Number(versionNumber)
}
