// Values shared by the page's store, components and services. What the plug-in spells
// too (the native functions, the events, the initialisation-data keys, the settings
// keys, the state tree's and the status record's members, the local picture records'
// and the toasts' members, the modes, the toast types, the smallest editor size, the
// default track title and the default picture size) comes from bridgeContract.json,
// which the plug-in's build reads as well.
import contract from './bridgeContract.json'

// The plug-in's native functions by name: callNative(Native.sendStatus).
export const Native = Object.freeze({ ...contract.natives })

// The settings keys of the application properties document.
export const AppProperty = Object.freeze({ ...contract.appProperties })

// The keys of the documents the plug-in hands over before the page's scripts run.
export const InitialisationKey = Object.freeze({ ...contract.initialisationData })

export const Mode = Object.freeze({
  Cloud: contract.modes.account,
  Local: contract.modes.local,
})

export const ToastType = Object.freeze({
  Success: contract.toastTypes.success,
  Error: contract.toastTypes.error,
  Info: contract.toastTypes.info,
})

export const DEFAULT_TRACK_TITLE = contract.defaultTrackTitle

// The state tree's properties the page reads from the parameters document.
export const StateKey = Object.freeze({ ...contract.stateTree })

// The status document holds its record under STATUS_RECORD; that record's members.
export const STATUS_RECORD = contract.statusRecord
export const StatusKey = Object.freeze({ ...contract.status })

// The members of each record of the local pictures document, and of a toast.
export const LocalPictureKey = Object.freeze({ ...contract.localPicture })
export const ToastKey = Object.freeze({ ...contract.toast })

export const TOAST_DURATION_MS = 3500
export const WEBSOCKET_MAX_RETRIES = 50

// Delays after App is mounted: the plug-in's events are listened to first, then the
// documents are asked for again so that fresh copies reach those listeners.
export const EVENT_LISTENERS_DELAY_MS = 150
export const FIRST_REQUESTS_DELAY_MS = 250

export const APP_PROPERTIES_UPDATE_EVENT = contract.events.appPropertiesUpdate
export const STATUS_UPDATE_EVENT = contract.events.statusUpdate
export const PARAMETERS_UPDATE_EVENT = contract.events.parametersUpdate
export const PROJECTS_UPDATE_EVENT = contract.events.projectsUpdate
export const CACHED_PICTURES_UPDATE_EVENT = contract.events.cachedPicturesUpdate
export const CACHED_PICTURES_HD_UPDATE_EVENT = contract.events.cachedPicturesHDUpdate
export const LOCAL_PICTURES_UPDATE_EVENT = contract.events.localPicturesUpdate
export const DISPLAY_TOAST = contract.events.displayToast

// The maker's web site, opened in the user's browser from the navigation bar's brand and
// from the footer's version text.
export const WEBSITE_URL = 'https://www.veltrix.example'
export const PLUGIN_DOWNLOAD_PATH = '/plugin-download'

// Navigation bar, sign-in and settings.
export const EMAIL_MAX_LENGTH = 35
export const VALIDATE_INTERVAL_MS = 2000
export const INDICATOR_DURATION_MS = 2000
export const SETTINGS_WAIT_MS = 1000
// What the settings dialog shows while the cloud pictures' size limit is not set.
export const DEFAULT_MAX_DIMENSION = contract.defaultMaxDimensionCloud

// Smallest editor size the resize handle asks for.
export const MIN_WIDTH = contract.editor.minimumWidth
export const MIN_HEIGHT = contract.editor.minimumHeight

// Version check: first 30 s after the footer mounts, then every hour.
export const DELAY_INIT_CHECK_MS = 30000
export const CHECK_INTERVAL_MS = 3600000
