// Helpers for the tests and the benchmark that drive the real page in Chromium.

// The plug-in's events, as the page listens to them.
export const pluginEventIds = [
  'appPropertiesUpdate',
  'statusUpdate',
  'parametersUpdate',
  'projectsUpdate',
  'cachedPicturesUpdate',
  'cachedPicturesHDUpdate',
  'localPicturesUpdate',
  'displayToast',
]

// A 16 x 12 JPEG picture.
export const jpegDataUrl =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAMABADAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAf/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCSXhBwAAH/2Q=='

// A 20 x 10 JPEG picture.
export const otherJpegDataUrl =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAKABQDAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFgEBAQEAAAAAAAAAAAAAAAAAAAcI/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AmSNNZgAAAAP/2Q=='

// The native calls every copy of the page makes once, at start-up (the
// application's three, then the local view's one).
export const startUpCalls = ['sendAppProperties', 'sendStatus', 'sendParameters', 'sendLocalPictures']

// Promise id of the calls the helpers below make themselves, beyond any the
// page's library reaches.
const ownCallId = 1_500_000_000

// Call before the page loads: from the moment the plug-in's bootstrap sets up
// window.__JUCE__, records in window.nativeCalls every native call the page
// makes (promise id -> name) and every answer it receives.
export async function watchNativeCalls(page) {
  await page.addInitScript(() => {
    let juce
    Object.defineProperty(window, '__JUCE__', {
      configurable: true,
      get: () => juce,
      set: (value) => {
        juce = value
        const calls = { made: new Map(), answered: new Set() }
        window.nativeCalls = calls
        const post = value.postMessage
        value.postMessage = (message) => {
          const { eventId, payload } = JSON.parse(message)
          if (eventId === '__juce__invoke') calls.made.set(payload.resultId, payload.name)
          post(message)
        }
        value.backend.addEventListener('__juce__complete', ({ promiseId }) => calls.answered.add(promiseId))
      },
    })
  })
}

// Waits until the page (opened after watchNativeCalls) has mounted its
// application and listens to the plug-in, and gives it window.storeForTests(),
// which answers the page's store (read through the mounted application, as the
// production build has no other handle on it).
//
// Then waits until the start-up of both copies of the page is over, so that
// what a test records afterwards is its own doing: this page's start-up calls
// answered, the host's bridge having answered as many for the editor's own
// embedded view, and every event sent to this page before then received (an
// answer reaches a page after every event emitted before it).
export async function waitForPage(page, host) {
  await page.waitForFunction(
    () => document.querySelector('#app')?.__vue_app__ !== undefined && window.__JUCE__.backend.listeners.has('localPicturesUpdate'),
    null,
    { timeout: 30000 },
  )
  await page.evaluate(() => {
    window.storeForTests = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('global')
  })

  await page.waitForFunction(
    (names) => {
      const { made, answered } = window.nativeCalls
      const madeNames = [...made.values()]
      return names.every((name) => madeNames.includes(name)) && [...made.keys()].every((id) => answered.has(id))
    },
    startUpCalls,
    { timeout: 30000 },
  )
  const ownCalls = await page.evaluate(() => window.nativeCalls.made.size)

  const deadline = Date.now() + 30000
  while (Number(await host.request('answered')) < ownCalls + startUpCalls.length) {
    if (Date.now() > deadline) throw new Error("the editor's embedded view did not finish its start-up")
    await new Promise((resolve) => setTimeout(resolve, 50))
  }

  await callUnknownNative(page)
}

// Calls a native function the plug-in does not have and waits for its (empty)
// answer: by then every event emitted before the call has reached the page.
export async function callUnknownNative(page) {
  await page.evaluate(
    (resultId) =>
      new Promise((resolve) => {
        const backend = window.__JUCE__.backend
        const registration = backend.addEventListener('__juce__complete', (message) => {
          if (message.promiseId !== resultId) return
          backend.removeEventListener(registration)
          resolve()
        })
        backend.emitEvent('__juce__invoke', { name: 'noSuchNativeFunction', params: [], resultId })
      }),
    ownCallId,
  )
}

// The framework's binary XML block: magic "VC2!", the text's length, the text, a zero byte.
function xmlBlock(attributes) {
  const escape = (value) => String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')
  const element = Object.entries(attributes)
    .map(([name, value]) => `${name}="${escape(value)}"`)
    .join(' ')
  const text = Buffer.from(`<?xml version="1.0" encoding="UTF-8"?> <savedParams ${element}/>`, 'utf8')
  const head = Buffer.alloc(8)
  head.writeUInt32LE(0x21324356, 0)
  head.writeUInt32LE(text.length, 4)
  return Buffer.concat([head, text, Buffer.from([0])])
}

const u32 = (value) => {
  const bytes = Buffer.alloc(4)
  bytes.writeUInt32LE(value)
  return bytes
}

// What a host keeps for an instance: the tree, the selected project (or nothing), no pictures.
export function stateBlob(attributes, project) {
  const xml = xmlBlock(attributes)
  const json = Buffer.from(project === undefined ? '' : JSON.stringify(project), 'utf8')
  return Buffer.concat([u32(xml.length), xml, u32(json.length), json, u32(0)])
}
