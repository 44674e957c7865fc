// The page's one store: every document the plug-in hands to the page, the websocket of
// the local view, the toasts on screen and the two dialog flags.
import { defineStore } from 'pinia'
import { markRaw, toRaw } from 'vue'
import { remove } from 'lodash-es'
import {
  AppProperty,
  APP_PROPERTIES_UPDATE_EVENT,
  CACHED_PICTURES_HD_UPDATE_EVENT,
  CACHED_PICTURES_UPDATE_EVENT,
  InitialisationKey,
  LOCAL_PICTURES_UPDATE_EVENT,
  Mode,
  Native,
  PARAMETERS_UPDATE_EVENT,
  PROJECTS_UPDATE_EVENT,
  StateKey,
  STATUS_RECORD,
  STATUS_UPDATE_EVENT,
  StatusKey,
  TOAST_DURATION_MS,
  ToastKey,
  ToastType,
} from '../constants.js'
import { callNative, initialisationText } from '../juce/nativeBridge.js'
import { parseDocument, recordOrEmpty } from '../utils/parseDocument.js'
import { hasMember, isPresent, isRecord } from '../utils/records.js'
import { newToastId } from '../utils/toastId.js'
import {
  createLocalSocket,
  localInstanceTopic,
  localJoinParams,
  localTopic,
} from '../services/localSocket.js'

function initialDocument(key) {
  const text = initialisationText(key)
  if (text === undefined) return {}
  const parsed = parseDocument(text)
  if (!parsed.ok) {
    console.error(`Initialisation data '${key}' is not JSON:`, parsed.error)
    return {}
  }
  return recordOrEmpty(parsed.value)
}

function initialStatus() {
  const document = initialDocument(InitialisationKey.status)
  return hasMember(document, STATUS_RECORD) ? recordOrEmpty(document[STATUS_RECORD]) : {}
}

// Answers the parsed document for a whole-document update, or undefined (and the
// store keeps what it has) when the text does not parse.
function documentFromUpdate(eventName, text) {
  const parsed = parseDocument(text)
  if (!parsed.ok) {
    console.error(`Ignoring '${eventName}': not a JSON text`, parsed.error)
    return undefined
  }
  return recordOrEmpty(parsed.value)
}

// The text each store's documents were last parsed from, and the document it gave:
// the plug-in hands the page the very same text again when a document did not
// change (its pictures, say, after a description edit), and such a text is not
// parsed again: the store keeps the document it has.
const parsedTexts = new WeakMap() // raw store -> Map(field -> { text, document })

function updateDocument(store, field, eventName, text) {
  const raw = toRaw(store)
  let texts = parsedTexts.get(raw)
  if (texts === undefined) {
    texts = new Map()
    parsedTexts.set(raw, texts)
  }
  const last = texts.get(field)
  if (last !== undefined && last.text === text && toRaw(store[field]) === last.document) return
  const document = documentFromUpdate(eventName, text)
  if (document === undefined) return
  store[field] = document
  texts.set(field, { text, document: toRaw(store[field]) })
}

export const useGlobalStore = defineStore('global', {
  state: () => ({
    socket: null,
    socketConnected: false,
    localChannel: null,
    localInstanceChannel: null,
    toasts: [],
    appProperties: initialDocument(InitialisationKey.appProperties),
    status: initialStatus(),
    parameters: initialDocument(InitialisationKey.parameters),
    projectsData: initialDocument(InitialisationKey.projects),
    cachedPictures: initialDocument(InitialisationKey.cachedPictures),
    cachedPicturesHD: initialDocument(InitialisationKey.cachedPicturesHD),
    localPicturesData: initialDocument(InitialisationKey.localPictures),
    showLoginPopup: false,
    showSettingsPopup: false,
    // The native functions that create a project or a track and are waiting for the
    // plug-in's answer, by name (see create).
    creating: {},
  }),

  getters: {
    canChangeMode(state) {
      const status = state.status ?? {}
      const mode = state.parameters?.[StateKey.mode]
      if (status[StatusKey.fromAnotherAccount] === true) return false
      if (mode === Mode.Local && Object.keys(state.cachedPictures ?? {}).length > 0) return false
      if (status[StatusKey.logged] !== true && mode === Mode.Local) return false
      return true
    },

    isReadOnly(state) {
      const status = state.status ?? {}
      return !(
        status[StatusKey.internet] === true &&
        status[StatusKey.logged] === true &&
        status[StatusKey.fromAnotherAccount] !== true
      )
    },

    isLocalOnlineConnected(state) {
      return state.socketConnected === true && isPresent(state.localChannel)
    },

    isLocalLanConnected(state) {
      return state.status?.[StatusKey.localLanConnected] === true
    },

    isCreating(state) {
      return (name) => state.creating[name] === true
    },
  },

  actions: {
    updateAppPropertiesFromJuce(text) {
      updateDocument(this, 'appProperties', APP_PROPERTIES_UPDATE_EVENT, text)
    },

    updateStatusFromJuce(text) {
      const parsed = parseDocument(text)
      if (!parsed.ok) {
        console.error(`Ignoring '${STATUS_UPDATE_EVENT}': not a JSON text`, parsed.error)
        return
      }
      if (hasMember(parsed.value, STATUS_RECORD)) this.status = recordOrEmpty(parsed.value[STATUS_RECORD])
    },

    updateParametersFromJuce(text) {
      updateDocument(this, 'parameters', PARAMETERS_UPDATE_EVENT, text)
    },

    updateProjectsFromJuce(text) {
      updateDocument(this, 'projectsData', PROJECTS_UPDATE_EVENT, text)
    },

    updateCachedPicturesFromJuce(text) {
      updateDocument(this, 'cachedPictures', CACHED_PICTURES_UPDATE_EVENT, text)
    },

    updateCachedPicturesHDFromJuce(text) {
      updateDocument(this, 'cachedPicturesHD', CACHED_PICTURES_HD_UPDATE_EVENT, text)
    },

    updateLocalPicturesFromJuce(text) {
      updateDocument(this, 'localPicturesData', LOCAL_PICTURES_UPDATE_EVENT, text)
    },

    // Asks the plug-in to create a project or a track through the native function
    // `name` with the title, and answers whether it did. The call is kept here, not in
    // the pop-over that asks, which goes away whenever the selection turns read-only
    // and comes back without its state: while a call waits, no second one of the same
    // function goes out (it would create a duplicate), and every answer ends the wait,
    // one that says nothing was created included.
    async create(name, title) {
      if (this.creating[name] === true) return false
      this.creating[name] = true
      try {
        return (await callNative(name, title)) === true
      } catch (error) {
        console.error(`'${name}' failed`, error)
        return false
      } finally {
        delete this.creating[name]
      }
    },

    toggleLoginPopup() {
      this.showLoginPopup = !this.showLoginPopup
    },

    toggleSettingsPopup() {
      this.showSettingsPopup = !this.showSettingsPopup
    },

    displayToast(text) {
      const parsed = parseDocument(text)
      if (!parsed.ok || !isRecord(parsed.value)) return
      const toast = parsed.value
      this.toasts.push({
        message: toast[ToastKey.message],
        id: newToastId(),
        type: toast[ToastKey.type] ?? ToastType.Error,
        duration: TOAST_DURATION_MS,
      })
    },

    toastConsumed(id) {
      remove(this.toasts, (toast) => toast.id === id)
    },

    connectSocket() {
      const token = this.appProperties?.[AppProperty.userToken]
      const wsUrl = this.appProperties?.[AppProperty.wsUrl]
      if (this.status?.[StatusKey.logged] === true && isPresent(token) && isPresent(wsUrl) && !this.socket) {
        const socket = createLocalSocket(wsUrl, token)
        socket.onOpen(() => this.socketOpened(socket))
        socket.onClose(() => {
          if (this.socket === socket) this.socketConnected = false
        })
        socket.onError((error) => console.error('Websocket error', error))
        this.socket = markRaw(socket)
      }
      // An attempt starts now, also while the client waits for its next scheduled
      // one: it makes none while it holds the lost connection, so that is dropped
      // first. An attempt already under way is left to finish.
      const socket = this.socket
      if (socket && !socket.isConnected() && socket.connectionState() !== 'connecting') {
        socket.disconnect()
        socket.connect()
      }
    },

    // Runs on every opening of the socket, the first and each reconnection: the
    // channels are made afresh, replacing the ones the lost connection broke.
    socketOpened(socket) {
      if (this.socket !== socket) return
      this.socketConnected = true
      const accountId = this.status?.[StatusKey.userAccountId]
      const uniqueId = this.parameters?.[StateKey.uniqueId]
      if (!isPresent(accountId) || !isPresent(uniqueId)) return

      this.leaveLocalChannels()
      const local = socket.channel(
        localTopic(accountId),
        localJoinParams(uniqueId, this.parameters?.[StateKey.localTrackTitle]),
      )
      local.join()
      const instance = socket.channel(localInstanceTopic(accountId, uniqueId))
      instance.on('new_picture', (payload) => callNative(Native.onlineLocalPictureReceived, payload))
      instance.join()
      this.localChannel = markRaw(local)
      this.localInstanceChannel = markRaw(instance)
    },

    leaveLocalChannels() {
      if (this.localChannel) {
        this.localChannel.leave()
        this.localChannel = null
      }
      if (this.localInstanceChannel) {
        this.localInstanceChannel.leave()
        this.localInstanceChannel = null
      }
    },

    disconnectSocket() {
      const socket = this.socket
      if (!socket) return
      this.leaveLocalChannels()
      this.socket = null
      this.socketConnected = false
      socket.disconnect()
    },

    updatedLocalChannelTitle(title) {
      if (!this.socketConnected || !this.localChannel) this.connectSocket()
      if (this.localChannel) this.localChannel.push('update_track', { title })
    },
  },
})
