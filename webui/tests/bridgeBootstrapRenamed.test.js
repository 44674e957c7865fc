// The bootstrap script with every name of the page bridge's contract file
// (platform/webview/pageBridgeContract.json) other than it is today, against a
// stand-in for the plug-in that speaks those names: the script still does its
// work, so it takes every one of them from the file the build fills in. A name
// the script spelled itself would miss here.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridgeServer, bootstrapSource, bridgeNames } from './support/fakeBridgeServer.js'

// Every text with "x_" in front (a path stays a path), and the bound of kept messages 3.
function renamed(names) {
  const copy = structuredClone(names)
  for (const group of Object.values(copy)) {
    if (group === null || typeof group !== 'object') continue
    for (const [member, text] of Object.entries(group)) group[member] = `x_${text}`
  }
  copy.maxKeptMessages = 3
  return copy
}

const names = renamed(bridgeNames)
const { juce: framework, notice } = names
let server
let reported

async function until(condition, what, limitMs = 5000) {
  const deadline = Date.now() + limitMs
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`waited ${limitMs} ms for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
}

function startBootstrap(initialisationData = {}, messageEventIds = [], deferred = [], missing = []) {
  new Function('fetch', bootstrapSource(initialisationData, messageEventIds, deferred, missing, names))(server.fetch)
  return window.__JUCE__
}

function listen(eventId) {
  const received = []
  window.__JUCE__.backend.addEventListener(eventId, (payload) => received.push(payload))
  return received
}

beforeEach(() => {
  server = new FakeBridgeServer(names)
  reported = []
  vi.stubGlobal('reportError', (error) => reported.push(error))
})

afterEach(() => {
  server.close()
  vi.unstubAllGlobals()
  delete window.__JUCE__
  delete window[names.page.extensionTexts]
})

describe('the bootstrap on renamed bridge names', () => {
  it('is sure of its names: every one differs from today\'s', () => {
    const texts = (object) => Object.values(object).flatMap((v) => (v !== null && typeof v === 'object' ? Object.values(v) : [v]))
    const today = new Set(texts(bridgeNames))
    expect(texts(names).filter((text) => today.has(text))).toEqual([])
  })

  it('reads its settings and its texts, and says which are missing and when they are let go of', async () => {
    server.initialisationTexts.set(2, 'fetched')
    window[names.page.extensionTexts] = ['brought']
    const data = { small: ['s'], pictures: [null], pair: ['first', null], late: [null] }
    const juce = startBootstrap(data, [], [['pictures', 0], ['pair', 1]], [['late', 0]])

    expect(juce.initialisationData.pictures).toEqual(['brought'])
    expect(window[names.page.extensionTexts]).toBeUndefined()
    await juce[names.page.initialisationDataReady]
    expect(juce.initialisationData).toEqual({ small: ['s'], pictures: ['brought'], pair: ['first', 'fetched'], late: [null] })
    expect(server.initialisationRequests).toEqual([2])
    expect(juce[names.page.initialisationDataMissing]).toEqual(['late'])

    await until(() => server.streams.length === 1, 'the event stream')
    juce[names.page.releaseInitialisationData]()
    await until(() => server.initialised.length === 1, 'the page saying its app is made')
    expect(server.initialised).toEqual([server.stream.client])
    expect(reported).toEqual([])
  })

  it('posts messages and calls, and hands on their answers, whole events and bodies', async () => {
    const juce = startBootstrap({}, ['toast'])
    const completions = listen(framework.complete)
    const documents = listen('document')
    await until(() => server.streams.length === 1, 'the event stream')

    juce.backend.emitEvent(framework.invoke, { name: 'create', params: ['a'], [framework.resultId]: 0 })
    await until(() => server.messages.length === 1, 'the call posted')
    expect(JSON.parse(server.messages[0].text)).toEqual({
      [names.message.eventId]: framework.invoke,
      [names.message.payload]: { name: 'create', params: ['a'], [framework.resultId]: 0 },
    })
    expect(server.messages[0].client).toBe(server.stream.client)

    server.sendAnswer(1, 0, true)
    server.sendNotice(2, 'document', { parts: [[5, 'long'], 2, 'long'], body: '"abcd"!' })
    server.sendSameText('document')
    await until(() => completions.length === 1 && documents.length === 2, 'the answer and both documents')
    expect(completions).toEqual([{ [framework.promiseId]: 0, result: true }])
    expect(documents).toEqual(['"abcd"!"abcd', '"abcd"!"abcd'])
    await until(() => server.acknowledgements.at(-1)?.upTo === 1, 'the acknowledgement')
    expect(server.bodyRequests).toEqual([{ client: server.stream.client, number: 2 }])
    expect(reported).toEqual([])
  })

  it('says what it handled on its next stream, settles a forgotten call and reports dropped messages', async () => {
    const juce = startBootstrap()
    const completions = listen(framework.complete)
    await until(() => server.streams.length === 1, 'the event stream')
    server.sendKeptEvent(4, 'marker', '"handled"')
    juce.backend.emitEvent(framework.invoke, { name: 'create', params: ['b'], [framework.resultId]: 7 })
    await until(() => server.messages.length === 1, 'the call posted')

    server.endStream()
    await until(() => server.streams.length === 2, 'a second stream')
    expect(server.stream.after).toBe(4)
    server.sendKeptNotice({ [notice.lost]: true, [notice.dropped]: 12 })
    await until(() => completions.length === 1 && reported.length === 1, 'the call settled and the report')
    expect(completions).toEqual([{ [framework.promiseId]: 7, result: null }])
    expect(reported[0].message).toMatch(/12 messages the plug-in kept for this page were dropped/)
  })

  it('keeps as many messages for a listener still to come as the file says', async () => {
    startBootstrap({}, ['toast'])
    const marker = listen('marker')
    await until(() => server.streams.length === 1, 'the event stream')
    for (let i = 0; i < 5; i++) server.sendEvent('toast', String(i))
    server.sendEvent('marker', '"all sent"')
    await until(() => marker.length === 1, 'the events')

    const toasts = listen('toast')
    await until(() => toasts.length === 3, 'the kept messages')
    expect(toasts).toEqual([2, 3, 4])
  })
})
