// What the cloud view shows, read from the store: the alerts, the options of the
// project, version and track boxes, whether a track may be created, and the selected
// track's pictures in the order the user browses them.
import { isPresent, isRecord, member, recordsByPosition } from '../utils/records.js'
import { StateKey, StatusKey } from '../constants.js'
import { DescriptionBox } from './pictureBrowsing.js'

export const AlertType = Object.freeze({
  Info: 'info',
  Warning: 'warning',
  Error: 'error',
})

export const NO_INTERNET_TEXT = "Can't connect to Veltrix. Please check your Internet connection."
export const NOT_LOGGED_TEXT = 'You are not logged in. This instance is in read-only mode.'
export const OTHER_ACCOUNT_TEXT = 'This track was created by another user. This instance is in read-only mode.'

// The alerts above the selection, in the order they are shown.
export function cloudAlerts(status) {
  const alerts = []
  if (member(status, StatusKey.internet) !== true) {
    alerts.push({ type: AlertType.Error, text: NO_INTERNET_TEXT })
  } else if (member(status, StatusKey.logged) !== true) {
    alerts.push({ type: AlertType.Warning, text: NOT_LOGGED_TEXT })
  }
  if (member(status, StatusKey.logged) === true && member(status, StatusKey.fromAnotherAccount) === true) {
    alerts.push({ type: AlertType.Info, text: OTHER_ACCOUNT_TEXT })
  }
  return alerts
}

// The entries of a record keyed by id as options { value, title }, in the record's key
// order; anything that is not a record gives no options.
function optionsOf(records) {
  if (!isRecord(records)) return []
  return Object.entries(records)
    .filter(([, record]) => isRecord(record))
    .map(([key, record]) => ({ value: record.id ?? key, title: record.title ?? '' }))
}

export function selectedProject(projectsData, parameters) {
  const projectId = member(parameters, StateKey.selectedProjectId)
  if (!isPresent(projectId)) return undefined
  const project = member(member(projectsData, 'projects'), projectId)
  return isRecord(project) ? project : undefined
}

export function selectedVersion(projectsData, parameters) {
  const versionId = member(parameters, StateKey.selectedVersionId)
  if (!isPresent(versionId)) return undefined
  const version = member(member(selectedProject(projectsData, parameters), 'versions'), versionId)
  return isRecord(version) ? version : undefined
}

export function selectedTrack(projectsData, parameters) {
  const trackId = member(parameters, StateKey.selectedTrackId)
  if (!isPresent(trackId)) return undefined
  const track = member(member(selectedVersion(projectsData, parameters), 'tracks'), trackId)
  return isRecord(track) ? track : undefined
}

export function projectOptions(projectsData) {
  return optionsOf(member(projectsData, 'projects'))
}

export function versionOptions(projectsData, parameters) {
  return optionsOf(member(selectedProject(projectsData, parameters), 'versions'))
}

export function trackOptions(projectsData, parameters) {
  return optionsOf(member(selectedVersion(projectsData, parameters), 'tracks'))
}

// A track may be created only in a writable instance with a project and a version selected.
export function canCreateTrack(isReadOnly, parameters) {
  return (
    isReadOnly === false &&
    isPresent(member(parameters, StateKey.selectedProjectId)) &&
    isPresent(member(parameters, StateKey.selectedVersionId))
  )
}

// The selected track's pictures by ascending position; equal positions keep the
// model's order.
export function trackPictures(projectsData, parameters) {
  return recordsByPosition(member(selectedTrack(projectsData, parameters), 'items'))
}

// The address of an item's full-size picture, or null when it has none. The user's
// browser opens it, so only a web address counts: anything else the service holds
// (a file of this machine, say) would be handed to whatever program opens its kind.
export function fullSizeAddress(item) {
  const full = member(member(item, 'url'), 'full')
  if (typeof full !== 'string' || full === '') return null
  let url
  try {
    url = new URL(full)
  } catch {
    return null
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? full : null
}

// A selected value as the select box shows it: the id, or none when it is empty.
export function selectedValue(parameters, key) {
  const value = member(parameters, key)
  return isPresent(value) ? value : ''
}

// How the shown picture's description appears: editable for a signed-in owner, read
// only for a signed-out instance when there is a description, otherwise not at all.
export function descriptionBox(status, item) {
  const logged = member(status, StatusKey.logged) === true
  if (logged && member(status, StatusKey.fromAnotherAccount) !== true) return DescriptionBox.Editable
  const description = member(item, 'description')
  if (!logged && typeof description === 'string' && description !== '') return DescriptionBox.ReadOnly
  return DescriptionBox.None
}
