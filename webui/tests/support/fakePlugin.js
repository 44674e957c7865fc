// Stands in for the plug-in's side of the page bridge, the way the plug-in's bootstrap
// script sets it up before the page runs: window.__JUCE__ with the initialisation data
// (each key a list of values), a backend whose listeners can be added and removed, and
// postMessage, through which JUCE's frontend library invokes native functions.
// Importing this module installs it, so import it before anything from src/.
import bridgeNames from '../../../platform/webview/pageBridgeContract.json'

const NATIVE_FUNCTIONS = [
  'sendAppProperties', 'sendStatus', 'sendParameters', 'sendProjects', 'sendLocalPictures',
  'syncProjects', 'loginWithToken', 'logout', 'toggleMode', 'editAppProperty', 'resizeEditor',
  'setSelectedProjectId', 'setSelectedVersionId', 'setSelectedTrackId', 'createProject',
  'createTrack', 'editPictureDescription', 'downloadPicture', 'openInFullscreen',
  'closeFullscreen', 'openToExternal', 'setLocalTrackTitle', 'editLocalDescription',
  'deleteLocalPicture', 'moveLocalPictureToPosition', 'addLocalPicture',
  'onlineLocalPictureReceived',
]

class FakeBackend {
  constructor() {
    this.listeners = new Map()
    this.nextId = 0
  }

  addEventListener(eventId, listener) {
    if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map())
    const id = this.nextId++
    this.listeners.get(eventId).set(id, listener)
    return [eventId, id]
  }

  removeEventListener([eventId, id]) {
    this.listeners.get(eventId)?.delete(id)
  }

  emitEvent(eventId, object) {
    window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object }))
  }

  emitByBackend(eventId, text) {
    const payload = JSON.parse(text)
    for (const listener of [...(this.listeners.get(eventId)?.values() ?? [])]) listener(payload)
  }
}

class FakePlugin {
  constructor() {
    this.backend = new FakeBackend()
    this.calls = []
    this.answers = new Map()
    this.unanswered = [] // { name, resultId } of calls without an answer set
    this.juce = {
      initialisationData: this.baseInitialisationData(),
      backend: this.backend,
      postMessage: (text) => this.receive(text),
    }
  }

  baseInitialisationData() {
    return {
      __juce__platform: ['linux'],
      __juce__functions: [...NATIVE_FUNCTIONS],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    }
  }

  install() {
    window.__JUCE__ = this.juce
    return this
  }

  // Replaces the page's initialisation data; each value is one JSON text, handed to
  // the page as JUCE does, in a list.
  setInitialisationData(texts) {
    const data = this.baseInitialisationData()
    for (const [key, text] of Object.entries(texts)) data[key] = [text]
    this.juce.initialisationData = data
  }

  // The keys of the initialisation data the page is told it started without.
  setMissingInitialisationKeys(keys) {
    this.juce[bridgeNames.page.initialisationDataMissing] = [...keys]
  }

  // Native calls are recorded; a name given an answer resolves its promises with it.
  answer(name, result) {
    this.answers.set(name, result)
  }

  receive(text) {
    const { eventId, payload } = JSON.parse(text)
    if (eventId !== '__juce__invoke') return
    this.calls.push({ name: payload.name, params: payload.params })
    if (this.answers.has(payload.name)) {
      const result = this.answers.get(payload.name)
      setTimeout(() => this.complete(payload.resultId, result), 0)
    } else {
      this.unanswered.push({ name: payload.name, resultId: payload.resultId })
    }
  }

  // Answers the oldest call of that name still waiting for its answer.
  answerWaiting(name, result) {
    const index = this.unanswered.findIndex((call) => call.name === name)
    if (index < 0) throw new Error(`no call of ${name} is waiting for an answer`)
    const [call] = this.unanswered.splice(index, 1)
    this.complete(call.resultId, result)
  }

  complete(promiseId, result) {
    this.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId, result }))
  }

  // Emits an event the way the plug-in does: the payload is a var holding the document's
  // JSON text, written as JSON once more for the trip to the page.
  emit(eventId, documentText) {
    this.backend.emitByBackend(eventId, JSON.stringify(documentText))
  }

  listenerCount(eventId) {
    return this.backend.listeners.get(eventId)?.size ?? 0
  }

  callNames() {
    return this.calls.map((call) => call.name)
  }

  clearCalls() {
    this.calls = []
    this.unanswered = []
  }

  reset() {
    this.calls = []
    this.unanswered = []
    this.answers.clear()
    this.setInitialisationData({})
    this.setMissingInitialisationKeys([])
  }
}

export const fakePlugin = new FakePlugin().install()
