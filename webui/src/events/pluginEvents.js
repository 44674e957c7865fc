// The plug-in's eight events and the store action each one feeds. Every payload is the
// JSON text of one whole document (or of one toast).
import {
  APP_PROPERTIES_UPDATE_EVENT,
  CACHED_PICTURES_HD_UPDATE_EVENT,
  CACHED_PICTURES_UPDATE_EVENT,
  DISPLAY_TOAST,
  LOCAL_PICTURES_UPDATE_EVENT,
  PARAMETERS_UPDATE_EVENT,
  PROJECTS_UPDATE_EVENT,
  STATUS_UPDATE_EVENT,
} from '../constants.js'
import { addPluginEventListener, removePluginEventListener } from '../juce/nativeBridge.js'

export const PLUGIN_EVENT_ACTIONS = Object.freeze([
  [APP_PROPERTIES_UPDATE_EVENT, 'updateAppPropertiesFromJuce'],
  [STATUS_UPDATE_EVENT, 'updateStatusFromJuce'],
  [PARAMETERS_UPDATE_EVENT, 'updateParametersFromJuce'],
  [PROJECTS_UPDATE_EVENT, 'updateProjectsFromJuce'],
  [CACHED_PICTURES_UPDATE_EVENT, 'updateCachedPicturesFromJuce'],
  [CACHED_PICTURES_HD_UPDATE_EVENT, 'updateCachedPicturesHDFromJuce'],
  [LOCAL_PICTURES_UPDATE_EVENT, 'updateLocalPicturesFromJuce'],
  [DISPLAY_TOAST, 'displayToast'],
])

// Registers one listener per event, in the order above; answers the registrations.
export function registerPluginEvents(store) {
  return PLUGIN_EVENT_ACTIONS.map(([eventId, action]) =>
    addPluginEventListener(eventId, (payload) => store[action](payload)),
  )
}

export function unregisterPluginEvents(registrations) {
  for (const registration of registrations) removePluginEventListener(registration)
}
