import { fakePlugin } from './support/fakePlugin.js'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useGlobalStore } from '../src/stores/global.js'

function freshStore(initialisationData = {}) {
  fakePlugin.reset()
  fakePlugin.setInitialisationData(initialisationData)
  setActivePinia(createPinia())
  return useGlobalStore()
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('initial state from the initialisation data', () => {
  it('starts with no socket, no toasts and closed dialogs', () => {
    const store = freshStore()
    expect(store.socket).toBeNull()
    expect(store.socketConnected).toBe(false)
    expect(store.localChannel).toBeNull()
    expect(store.localInstanceChannel).toBeNull()
    expect(store.toasts).toEqual([])
    expect(store.showLoginPopup).toBe(false)
    expect(store.showSettingsPopup).toBe(false)
  })

  const documentFields = [
    ['appProperties', 'appProperties', '{"baseUrl":"http://127.0.0.1:1","resize":"1"}', { baseUrl: 'http://127.0.0.1:1', resize: '1' }],
    ['parameters', 'parameters', '{"mode":2,"uniqueId":12345,"localTrackTitle":"Drums"}', { mode: 2, uniqueId: 12345, localTrackTitle: 'Drums' }],
    ['projects', 'projectsData', '{"projects":{"p1":{"title":"Album"}}}', { projects: { p1: { title: 'Album' } } }],
    ['cachedPictures', 'cachedPictures', '{"a":"data:image/jpeg;base64,AA=="}', { a: 'data:image/jpeg;base64,AA==' }],
    ['localPictures', 'localPicturesData', '{"x":{"id":"x","position":0}}', { x: { id: 'x', position: 0 } }],
  ]

  it.each(documentFields)('key %s fills %s', (key, field, text, expected) => {
    expect(freshStore({ [key]: text })[field]).toEqual(expected)
  })

  it.each(documentFields)('key %s absent or "null" leaves %s an empty record', (key, field) => {
    expect(freshStore({})[field]).toEqual({})
    expect(freshStore({ [key]: 'null' })[field]).toEqual({})
  })

  it('a key whose text is not JSON gives an empty record', () => {
    expect(freshStore({ parameters: '{"mode":' }).parameters).toEqual({})
    expect(console.error).toHaveBeenCalled()
  })

  it.each([
    ['the status member', '{"status":{"internet":true,"logged":false}}', { internet: true, logged: false }],
    ['no status member', '{"internet":true}', {}],
    ['a null document', 'null', {}],
    ['a null status member', '{"status":null}', {}],
  ])('status takes %s', (_, text, expected) => {
    expect(freshStore({ status: text }).status).toEqual(expected)
  })

  it('starts with the full-size pictures the plug-in held when the page opened, and none without the key', () => {
    expect(freshStore({ cachedPicturesHD: '{"a":"data:image/jpeg;base64,QQ=="}' }).cachedPicturesHD).toEqual({
      a: 'data:image/jpeg;base64,QQ==',
    })
    expect(freshStore({ cachedPictures: '{"a":"data:x"}' }).cachedPicturesHD).toEqual({})
  })

  it('reads a key through the text form of the list JUCE hands over', () => {
    fakePlugin.reset()
    fakePlugin.juce.initialisationData.appProperties = ['{"a":"1","b":"2"}']
    setActivePinia(createPinia())
    expect(useGlobalStore().appProperties).toEqual({ a: '1', b: '2' })
  })
})

describe('document updates from the plug-in', () => {
  const updates = [
    ['updateAppPropertiesFromJuce', 'appProperties'],
    ['updateParametersFromJuce', 'parameters'],
    ['updateProjectsFromJuce', 'projectsData'],
    ['updateCachedPicturesFromJuce', 'cachedPictures'],
    ['updateCachedPicturesHDFromJuce', 'cachedPicturesHD'],
    ['updateLocalPicturesFromJuce', 'localPicturesData'],
  ]

  it.each(updates)('%s replaces %s whole, without merging', (action, field) => {
    const store = freshStore()
    store[action]('{"a":1,"b":{"c":2}}')
    store[action]('{"b":{"d":3}}')
    expect(store[field]).toEqual({ b: { d: 3 } })
  })

  it.each(updates)('%s empties %s for the text "null"', (action, field) => {
    const store = freshStore()
    store[action]('{"a":1}')
    store[action]('null')
    expect(store[field]).toEqual({})
  })

  it.each(updates)('%s keeps %s for a text that does not parse', (action, field) => {
    const store = freshStore()
    store[action]('{"a":1}')
    for (const bad of ['{"a":', '', 'undefined', undefined, { a: 2 }]) store[action](bad)
    expect(store[field]).toEqual({ a: 1 })
    expect(console.error).toHaveBeenCalled()
  })

  it.each(updates)('%s parses a text only when it differs from the one %s was last read from', (action, field) => {
    const store = freshStore()
    const parse = vi.spyOn(JSON, 'parse')
    const pictures = '{"p1":"data:image/jpeg;base64,AAAA","p2":"data:image/jpeg;base64,BBBB"}'
    const edited = '{"p1":"data:image/jpeg;base64,AAAA"}'

    store[action](pictures)
    const first = store[field]
    store[action](pictures)
    expect(parse).toHaveBeenCalledTimes(1)
    expect(store[field]).toBe(first)

    // A changed text still updates, and so does the first text again after it.
    store[action](edited)
    expect(store[field]).toEqual({ p1: 'data:image/jpeg;base64,AAAA' })
    store[action](pictures)
    expect(store[field]).toEqual({ p1: 'data:image/jpeg;base64,AAAA', p2: 'data:image/jpeg;base64,BBBB' })
    expect(parse).toHaveBeenCalledTimes(3)

    // A text that does not parse in between leaves the last one standing.
    store[action]('{"p1":')
    store[action](pictures)
    expect(parse).toHaveBeenCalledTimes(4)
    expect(store[field]).toEqual({ p1: 'data:image/jpeg;base64,AAAA', p2: 'data:image/jpeg;base64,BBBB' })

    // A document replaced by other means is read from its text again.
    store[field] = { other: true }
    store[action](pictures)
    expect(parse).toHaveBeenCalledTimes(5)
    expect(store[field]).toEqual({ p1: 'data:image/jpeg;base64,AAAA', p2: 'data:image/jpeg;base64,BBBB' })
    parse.mockRestore()
  })

  it('keeps the last text of each document apart', () => {
    const store = freshStore()
    store.updateCachedPicturesFromJuce('{"a":1}')
    store.updateCachedPicturesHDFromJuce('{"b":2}')
    store.updateCachedPicturesFromJuce('{"b":2}')
    expect(store.cachedPictures).toEqual({ b: 2 })
    expect(store.cachedPicturesHD).toEqual({ b: 2 })
  })

  it.each([
    ['a status member replaces status', '{"status":{"logged":true}}', { logged: true }],
    ['a record without status member changes nothing', '{"logged":false}', { internet: true }],
    ['"null" changes nothing', 'null', { internet: true }],
    ['a text that does not parse changes nothing', '{"status":', { internet: true }],
    ['a null status member empties status', '{"status":null}', {}],
  ])('updateStatusFromJuce: %s', (_, text, expected) => {
    const store = freshStore({ status: '{"status":{"internet":true}}' })
    store.updateStatusFromJuce(text)
    expect(store.status).toEqual(expected)
  })
})

describe('getters', () => {
  function storeWith({ status = {}, parameters = {}, cachedPictures = {} }) {
    const store = freshStore()
    store.status = status
    store.parameters = parameters
    store.cachedPictures = cachedPictures
    return store
  }

  const onePicture = { a: 'data:image/jpeg;base64,AA==' }

  it.each([
    ['cloud mode, signed in', { logged: true }, 1, {}, true],
    ['cloud mode, signed out', { logged: false }, 1, {}, true],
    ['cloud mode with cached pictures', { logged: true }, 1, onePicture, true],
    ['local mode, signed in, no pictures', { logged: true }, 2, {}, true],
    ['local mode with one cached picture', { logged: true }, 2, onePicture, false],
    ['local mode, signed out', { logged: false }, 2, {}, false],
    ['local mode, logged absent', {}, 2, {}, false],
    ['local mode, logged truthy but not true', { logged: 'true' }, 2, {}, false],
    ['local mode, mode given as text', { logged: false }, '2', {}, true],
    ['another account, cloud mode', { logged: true, fromAnotherAccount: true }, 1, {}, false],
    ['another account, local mode', { logged: true, fromAnotherAccount: true }, 2, {}, false],
    ['no mode at all', {}, undefined, {}, true],
  ])('canChangeMode: %s', (_, status, mode, cachedPictures, expected) => {
    expect(storeWith({ status, parameters: { mode }, cachedPictures }).canChangeMode).toBe(expected)
  })

  it.each([
    [{ internet: true, logged: true }, false],
    [{ internet: true, logged: true, fromAnotherAccount: false }, false],
    [{ internet: false, logged: true }, true],
    [{ internet: true, logged: false }, true],
    [{ logged: true }, true],
    [{ internet: true, logged: true, fromAnotherAccount: true }, true],
    [{}, true],
  ])('isReadOnly with status %j is %s', (status, expected) => {
    expect(storeWith({ status }).isReadOnly).toBe(expected)
  })

  it.each([
    [false, null, false],
    [true, null, false],
    [false, {}, false],
    [true, {}, true],
  ])('isLocalOnlineConnected: connected %s, channel %j -> %s', (connected, channel, expected) => {
    const store = freshStore()
    store.socketConnected = connected
    store.localChannel = channel
    expect(store.isLocalOnlineConnected).toBe(expected)
  })

  it.each([
    [{ localLanConnected: true }, true],
    [{ localLanConnected: false }, false],
    [{}, false],
  ])('isLocalLanConnected with status %j is %s', (status, expected) => {
    expect(storeWith({ status }).isLocalLanConnected).toBe(expected)
  })

  it('hiding both views: "null" parameters leave no mode', () => {
    const store = freshStore({ parameters: '{"mode":2}' })
    store.updateParametersFromJuce('null')
    expect(store.parameters.mode).toBeUndefined()
  })
})

describe('dialog flags', () => {
  it.each([
    ['toggleLoginPopup', 'showLoginPopup'],
    ['toggleSettingsPopup', 'showSettingsPopup'],
  ])('%s flips %s', (action, flag) => {
    const store = freshStore()
    store[action]()
    expect(store[flag]).toBe(true)
    store[action]()
    expect(store[flag]).toBe(false)
  })
})

describe('toasts', () => {
  it('adds a toast per message with its type, an id and the duration', () => {
    const store = freshStore()
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123)
    vi.spyOn(Math, 'random').mockReturnValue(0.427)
    store.displayToast('{"message":"A new picture has been received","type":"success"}')
    expect(store.toasts).toEqual([
      { message: 'A new picture has been received', id: 't1700000000123-42', type: 'success', duration: 3500 },
    ])
  })

  it.each([
    ['no type', '{"message":"An error occured"}', 'error'],
    ['type info', '{"message":"m","type":"info"}', 'info'],
  ])('a toast with %s shows as %s', (_, text, type) => {
    const store = freshStore()
    store.displayToast(text)
    expect(store.toasts[0].type).toBe(type)
  })

  it.each([['{"message":'], ['null'], ['"text"'], [undefined]])('ignores the toast text %j', (text) => {
    const store = freshStore()
    store.displayToast(text)
    expect(store.toasts).toEqual([])
  })

  it('keeps toasts in arrival order and removes every toast with a consumed id', () => {
    const store = freshStore()
    vi.spyOn(Date, 'now').mockReturnValue(5)
    const random = vi.spyOn(Math, 'random')
    for (const [message, r] of [['one', 0.1], ['two', 0.1], ['three', 0.5]]) {
      random.mockReturnValueOnce(r)
      store.displayToast(JSON.stringify({ message, type: 'success' }))
    }
    expect(store.toasts.map((t) => t.id)).toEqual(['t5-10', 't5-10', 't5-50'])
    store.toastConsumed('t5-10')
    expect(store.toasts.map((t) => t.message)).toEqual(['three'])
    store.toastConsumed('unknown')
    expect(store.toasts).toHaveLength(1)
  })
})
