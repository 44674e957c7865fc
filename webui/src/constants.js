// Values shared by the page's store, components and services.

export const Mode = Object.freeze({
  Cloud: 1,
  Local: 2,
})

export const ToastType = Object.freeze({
  Success: 'success',
  Error: 'error',
  Info: 'info',
})

export const TOAST_DURATION_MS = 3500
export const WEBSOCKET_MAX_RETRIES = 50

// Delays after App is mounted: the plug-in's events are listened to first, then the
// documents are asked for again so that fresh copies reach those listeners.
export const EVENT_LISTENERS_DELAY_MS = 150
export const FIRST_REQUESTS_DELAY_MS = 250

export const APP_PROPERTIES_UPDATE_EVENT = 'appPropertiesUpdate'
export const STATUS_UPDATE_EVENT = 'statusUpdate'
export const PARAMETERS_UPDATE_EVENT = 'parametersUpdate'
export const PROJECTS_UPDATE_EVENT = 'projectsUpdate'
export const CACHED_PICTURES_UPDATE_EVENT = 'cachedPicturesUpdate'
export const CACHED_PICTURES_HD_UPDATE_EVENT = 'cachedPicturesHDUpdate'
export const LOCAL_PICTURES_UPDATE_EVENT = 'localPicturesUpdate'
export const DISPLAY_TOAST = 'displayToast'
