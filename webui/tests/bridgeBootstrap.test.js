// The page bridge's bootstrap script (platform/webview/bootstrap.js), run in the
// page's test environment against a stand-in for the plug-in's side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridgeServer, bootstrapSource, bridgeNames } from './support/fakeBridgeServer.js'

let server
let reported

async function until(condition, what, limitMs = 5000) {
  const deadline = Date.now() + limitMs
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`waited ${limitMs} ms for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
}

// Each script gets the fetch of its own test's server: scripts of earlier tests
// still run, and reach only their closed servers.
function startBootstrap(initialisationData, messageEventIds, deferred, missing) {
  new Function('fetch', bootstrapSource(initialisationData, messageEventIds, deferred, missing))(server.fetch)
  return window.__JUCE__
}

// Listens to an event id and collects what the listeners get.
function listen(eventId) {
  const received = []
  const registration = window.__JUCE__.backend.addEventListener(eventId, (payload) => received.push(payload))
  Object.defineProperty(received, 'registration', { value: registration })
  return received
}

beforeEach(() => {
  server = new FakeBridgeServer()
  reported = []
  vi.stubGlobal('reportError', (error) => reported.push(error))
})

afterEach(() => {
  server.close()
  vi.unstubAllGlobals()
  delete window.__JUCE__
  delete window.__bridgeInitialisationTexts
})

describe('window.__JUCE__', () => {
  it('holds the initialisation data and a backend before anything else runs', () => {
    const juce = startBootstrap({ __juce__platform: ['linux'], appProperties: ['{"mode":"2"}'] })

    expect(juce.initialisationData).toEqual({ __juce__platform: ['linux'], appProperties: ['{"mode":"2"}'] })
    for (const method of ['addEventListener', 'removeEventListener', 'emitEvent', 'emitByBackend'])
      expect(typeof juce.backend[method]).toBe('function')
  })

  it('posts messages only once the stream is open, one after another, in order, with its client id', async () => {
    const juce = startBootstrap()
    juce.postMessage('first')
    juce.backend.emitEvent('__juce__invoke', { name: 'echo', params: [1], resultId: 0 })

    await until(() => server.streams.length === 1, 'the event stream')
    await until(() => server.messages.length === 2, 'both messages')

    expect(server.messages.map((m) => m.text)).toEqual([
      'first',
      '{"eventId":"__juce__invoke","payload":{"name":"echo","params":[1],"resultId":0}}',
    ])
    expect(server.messages[0].client).toMatch(/^[0-9a-f]{32}$/)
    expect(server.messages[1].client).toBe(server.stream.client)
  })
})

describe('initialisation texts left out of the script', () => {
  const data = () => ({ small: ['s'], pictures: [null], pair: ['first', null] })
  const deferred = [
    ['pictures', 0],
    ['pair', 1],
  ]

  it('are fetched by number, each set in its place before the promise settles', async () => {
    server.initialisationTexts.set(1, '{"a":"data:image/jpeg;base64,/9j/é"}')
    server.initialisationTexts.set(2, 'second')
    const juce = startBootstrap(data(), [], deferred)

    expect(juce.initialisationData.pictures).toEqual([null])
    await juce.initialisationDataReady

    expect(juce.initialisationData).toEqual({
      small: ['s'],
      pictures: ['{"a":"data:image/jpeg;base64,/9j/é"}'],
      pair: ['first', 'second'],
    })
    expect(server.initialisationRequests.sort()).toEqual([1, 2])
    expect(reported).toEqual([])
  })

  it('brought by the web view beforehand are there at once and not fetched; the others are', async () => {
    server.initialisationTexts.set(2, 'fetched')
    window.__bridgeInitialisationTexts = ['brought']
    const juce = startBootstrap(data(), [], deferred)

    expect(juce.initialisationData.pictures).toEqual(['brought'])
    expect(window.__bridgeInitialisationTexts).toBeUndefined()
    await juce.initialisationDataReady

    expect(juce.initialisationData.pair).toEqual(['first', 'fetched'])
    expect(server.initialisationRequests).toEqual([2])
  })

  it('that cannot be fetched stay null, are reported, and do not keep the promise from settling', async () => {
    server.initialisationTexts.set(2, 'second')
    const juce = startBootstrap(data(), [], deferred)
    await juce.initialisationDataReady

    expect(juce.initialisationData.pictures).toEqual([null])
    expect(juce.initialisationData.pair).toEqual(['first', 'second'])
    expect(reported.map(String)).toEqual([expect.stringContaining('"pictures" not fetched (404)')])
  })

  it('are fetched again after a failed connection or an answer that says to, up to three times', async () => {
    server.initialisationTexts.set(1, 'pictures text')
    server.initialisationTexts.set(2, 'pair text')
    server.initialisationFailures.set(1, ['network', 503])
    server.initialisationFailures.set(2, [500, 503, 'network'])
    const juce = startBootstrap(data(), [], deferred)
    await juce.initialisationDataReady

    expect(juce.initialisationData.pictures).toEqual(['pictures text'])
    expect(juce.initialisationData.pair).toEqual(['first', null])
    expect(server.initialisationRequests.filter((n) => n === 1)).toHaveLength(3)
    expect(server.initialisationRequests.filter((n) => n === 2)).toHaveLength(3)
    expect(juce[bridgeNames.page.initialisationDataMissing]).toEqual(['pair'])
  })

  it('that the plug-in no longer holds (404) are not asked for again, and are listed as missing', async () => {
    const juce = startBootstrap(data(), [], deferred)
    await juce.initialisationDataReady

    expect(server.initialisationRequests.sort()).toEqual([1, 2])
    expect(juce[bridgeNames.page.initialisationDataMissing].sort()).toEqual(['pair', 'pictures'])
  })

  it('lists the values the plug-in did not make in time among the missing ones', async () => {
    server.initialisationTexts.set(1, 'p')
    server.initialisationTexts.set(2, 'q')
    const juce = startBootstrap({ ...data(), late: ['{}'] }, [], deferred, [['late', 0]])
    await juce.initialisationDataReady

    expect(juce.initialisationData.late).toEqual(['{}'])
    expect(juce[bridgeNames.page.initialisationDataMissing]).toEqual(['late'])
  })

  it('are let go of by the page once its app is made, and the plug-in is told, once', async () => {
    server.initialisationTexts.set(1, 'pictures text')
    server.initialisationTexts.set(2, 'second')
    const juce = startBootstrap(data(), [], deferred)
    await juce.initialisationDataReady
    await until(() => server.streams.length === 1, 'the event stream')

    juce[bridgeNames.page.releaseInitialisationData]()
    juce[bridgeNames.page.releaseInitialisationData]()

    expect(juce.initialisationData).toEqual({ small: ['s'], pictures: [null], pair: ['first', null] })
    await until(() => server.initialised.length === 1, 'the plug-in told')
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(server.initialised).toEqual([server.stream.client])
  })

  it('settles at once when nothing was left out', async () => {
    const juce = startBootstrap({ small: ['s'] })
    await juce.initialisationDataReady
    expect(server.initialisationRequests).toEqual([])
  })
})

describe('events sent whole on the stream', () => {
  it('reach every listener in order, however the reads split them, until a listener is removed', async () => {
    startBootstrap()
    const kept = listen('fromPlugin')
    const removed = listen('fromPlugin')
    await until(() => server.streams.length === 1, 'the event stream')

    // One byte a read: messages and multi-byte characters arrive in pieces.
    server.sendEvent('fromPlugin', '{"text":"é€😀 \\n line"}', 1)
    await until(() => kept.length === 1, 'the first event')
    window.__JUCE__.backend.removeEventListener(removed.registration)
    server.send('data: "fromPlugin"\ndata: [1,2]\n\ndata: "other"\ndata: 3\n\ndata: "fromPlugin"\ndata: "three"\n\n')
    await until(() => kept.length === 3, 'the other events')

    expect(kept).toEqual([{ text: 'é€😀 \n line' }, [1, 2], 'three'])
    expect(removed).toEqual([{ text: 'é€😀 \n line' }])
    expect(reported).toEqual([])
  })

  it('a listener that throws is reported and the others still run', async () => {
    startBootstrap()
    window.__JUCE__.backend.addEventListener('e', () => {
      throw new Error('listener failed')
    })
    const after = listen('e')
    await until(() => server.streams.length === 1, 'the event stream')

    server.sendEvent('e', '1')
    await until(() => after.length === 1, 'the event')

    expect(reported.map((e) => e.message)).toEqual(['listener failed'])
  })

  it('the stream is opened again after it ends, and events flow again', async () => {
    startBootstrap()
    const received = listen('e')
    await until(() => server.streams.length === 1, 'the event stream')
    const firstClient = server.stream.client

    server.endStream()
    await until(() => server.streams.length === 2, 'a second stream', 5000)
    server.sendEvent('e', '"after reconnecting"')
    await until(() => received.length === 1, 'the event on the new stream')

    expect(server.stream.client).toBe(firstClient)
    expect(received).toEqual(['after reconnecting'])
  })
})

describe('events whose body the page fetches', () => {
  const a = 'data:image/png;base64,' + 'A'.repeat(3000)
  const b = 'data:image/png;base64,' + 'B'.repeat(3000)
  const c = 'data:image/png;base64,' + 'ÇÇ'.repeat(1500)
  const bytes = (text) => new TextEncoder().encode(text).length

  it('are rebuilt from new bytes and strings the page holds, byte for byte', async () => {
    startBootstrap()
    const texts = listen('pictures')
    const objects = listen('asJson')
    await until(() => server.streams.length === 1, 'the event stream')

    const first = `{"p1":"${a}","p2":"${b}","same":"${a}"}`
    server.sendNotice(1, 'pictures', {
      parts: [7, [bytes(a), 'ida'], 8, [bytes(b), 'idb'], 10, 'ida', 2],
      body: `{"p1":"${a}","p2":"${b}","same":"` + '"}',
    })
    await until(() => texts.length === 1, 'the first event')

    // Only what changed is sent: the description and a new picture.
    const second = `{"p1":"${a}","d":"ünïcode","p3":"${c}"}`
    server.sendNotice(2, 'pictures', {
      parts: [7, 'ida', bytes('","d":"ünïcode","p3":"'), [bytes(c), 'idc'], 2],
      body: `{"p1":"` + `","d":"ünïcode","p3":"` + c + '"}',
    })
    await until(() => texts.length === 2, 'the second event')

    server.sendNotice(3, 'asJson', { text: false, parts: [10, 'idc', 3], body: '{"list":["' + '"]}' })
    await until(() => objects.length === 1, 'the event with a JSON payload')

    expect(texts[0]).toBe(first)
    expect(texts[1]).toBe(second)
    expect(objects[0]).toEqual({ list: [c] })
    expect(server.bodyRequests.map((r) => r.number)).toEqual([1, 2, 3])
    expect(server.bodyRequests.every((r) => r.client === server.stream.client)).toBe(true)
    expect(reported).toEqual([])
  })

  it('hold back the messages after them until their body is in', async () => {
    startBootstrap()
    const order = []
    window.__JUCE__.backend.addEventListener('big', (text) => order.push(['big', text.length]))
    window.__JUCE__.backend.addEventListener('small', (value) => order.push(['small', value]))
    await until(() => server.streams.length === 1, 'the event stream')

    server.holdBodies = true
    server.sendNotice(1, 'big', { parts: [bytes(a)], body: a })
    server.sendEvent('small', '1')
    await until(() => server.bodyRequests.length === 1, 'the body request')
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(order).toEqual([])

    server.releaseBodies()
    await until(() => order.length === 2, 'both events')
    expect(order).toEqual([['big', a.length], ['small', 1]])
  })

  it.each([
    ['a string the page never held', [2, 'unknown', 2], '{""}', /refers to a string this page does not hold \(unknown\)/],
    ['more bytes than the body has', [50], '{}', /needs more bytes than its body holds \(2\)/],
    ['bytes left over', [1], '{}', /leaves 1 bytes of its body unused/],
    ['a malformed part', [{ n: 2 }], '{}', /has a malformed part/],
  ])('with %s are never delivered: a clear error, and a fresh stream', async (_, parts, body, message) => {
    startBootstrap()
    const received = listen('pictures')
    await until(() => server.streams.length === 1, 'the event stream')

    server.sendNotice(1, 'pictures', { parts, body })
    await until(() => reported.length === 1, 'the error')

    expect(reported[0].message).toMatch(/^page bridge: event "pictures" /)
    expect(reported[0].message).toMatch(message)
    expect(received).toEqual([])
    await until(() => server.streams.length === 2, 'a fresh stream')
  })

  it('a body that is gone gives a clear error and nothing to the listeners', async () => {
    startBootstrap()
    const received = listen('pictures')
    await until(() => server.streams.length === 1, 'the event stream')

    server.send('data: {"body":9,"event":"pictures","text":true,"parts":[2]}\n\n')
    await until(() => reported.length === 1, 'the error')

    expect(reported[0].message).toBe('page bridge: event "pictures" has no body to fetch (404)')
    expect(received).toEqual([])
  })

  it('keep only the strings the latest event of each id uses, and none after a fresh stream', async () => {
    startBootstrap()
    const pictures = listen('pictures')
    const other = listen('other')
    await until(() => server.streams.length === 1, 'the event stream')

    server.sendNotice(1, 'pictures', { parts: [[bytes(a), 'ida'], [bytes(b), 'idb']], body: a + b })
    server.sendNotice(2, 'other', { parts: [[bytes(c), 'idc']], body: c })
    // The next "pictures" no longer uses b; "other" sent whole uses nothing.
    server.sendNotice(3, 'pictures', { parts: ['ida'], body: '' })
    server.sendEvent('other', '"small"')
    await until(() => other.length === 2, 'the events')
    expect(pictures).toEqual([a + b, a])

    server.sendNotice(4, 'pictures', { parts: ['idb'], body: '' })
    await until(() => reported.length === 1, 'the error for b')
    expect(reported[0].message).toMatch(/does not hold \(idb\)/)
    await until(() => server.streams.length === 2, 'a fresh stream')

    // c went with "other" sent whole; a went with the fresh stream.
    for (const [n, id] of [[5, 'idc'], [6, 'ida']]) {
      server.sendNotice(n, 'pictures', { parts: [id], body: '' })
      await until(() => reported.length === n - 3, `the error for ${id}`)
      expect(reported[n - 4].message).toMatch(new RegExp(`does not hold \\(${id}\\)`))
      await until(() => server.streams.length === n - 2, 'another fresh stream')
    }

    server.sendNotice(7, 'pictures', { parts: [[bytes(b), 'idb'], 'idb'], body: b })
    await until(() => pictures.length === 3 || reported.length > 3, 'the event on the fresh stream')
    expect(reported.slice(3)).toEqual([])
    expect(pictures[2]).toBe(b + b)
  }, 20000)

  it('emitted again unchanged hand the listeners the text delivered last, byte for byte, fetching nothing', async () => {
    startBootstrap()
    const texts = listen('pictures')
    const objects = listen('asJson')
    await until(() => server.streams.length === 1, 'the event stream')

    const first = `{"p1":"${a}","d":"é"}`
    server.sendNotice(1, 'pictures', { parts: [7, [bytes(a), 'ida'], bytes('","d":"é"}')], body: first })
    server.sendSameText('pictures')
    server.sendNotice(2, 'asJson', { text: false, parts: [[bytes(`{"c":"${c}"}`), 'idj']], body: `{"c":"${c}"}` })
    server.sendSameText('asJson', false)
    // A changed text after it, then that one again.
    const second = `{"p1":"${a}","d":"edited"}`
    server.sendNotice(3, 'pictures', { parts: [7, 'ida', bytes('","d":"edited"}')], body: '{"p1":"' + '","d":"edited"}' })
    server.sendSameText('pictures')
    await until(() => texts.length === 4 && objects.length === 2, 'every event')

    expect(texts).toEqual([first, first, second, second])
    expect(objects).toEqual([{ c }, { c }])
    expect(objects[1]).not.toBe(objects[0]) // each delivery parses its own value
    expect(server.bodyRequests.map((r) => r.number)).toEqual([1, 2, 3])
    expect(reported).toEqual([])
  })

  it('emitted again with no text delivered before for that id give a clear error, nothing, and a fresh stream', async () => {
    startBootstrap()
    const received = listen('pictures')
    await until(() => server.streams.length === 1, 'the event stream')

    // An event sent whole replaces the text delivered last.
    server.sendNotice(1, 'pictures', { parts: [[bytes(a), 'ida']], body: a })
    server.sendEvent('pictures', '"small"')
    server.sendSameText('pictures')
    await until(() => reported.length === 1, 'the error')
    expect(reported[0].message).toBe('page bridge: event "pictures" repeats a text this page was not sent')
    expect(received).toEqual([a, 'small'])
    await until(() => server.streams.length === 2, 'a fresh stream')

    // A fresh stream starts with no text delivered.
    server.sendNotice(2, 'pictures', { parts: [[bytes(b), 'idb']], body: b })
    await until(() => received.length === 3, 'the event on the fresh stream')
    server.endStream()
    await until(() => server.streams.length === 3, 'another fresh stream')
    server.sendSameText('pictures')
    await until(() => reported.length === 2, 'the second error')
    expect(reported[1].message).toMatch(/repeats a text this page was not sent/)
    expect(received).toEqual([a, 'small', b])
  }, 20000)
})

describe('events that arrive before the page listens for them', () => {
  const big = 'data:image/png;base64,' + 'Q'.repeat(3000)
  const bytes = (text) => new TextEncoder().encode(text).length

  // What arrives for an event id with no listener yet, and what its first listener
  // gets: the latest document, or every message in order.
  it.each([
    ['documents', 'doc', [], ['"one"', '"two"', '"three"'], ['three']],
    ['messages', 'toast', ['toast'], ['"one"', '"two"', '"three"'], ['one', 'two', 'three']],
    ['one document', 'doc', ['toast'], ['{"a":1}'], [{ a: 1 }]],
  ])('keeps %s for the first listener, and hands over nothing twice', async (_, eventId, messageIds, texts, expected) => {
    startBootstrap({}, messageIds)
    const marker = listen('marker')
    await until(() => server.streams.length === 1, 'the event stream')
    for (const text of texts) server.sendEvent(eventId, text)
    server.sendEvent('marker', '"all sent"')
    await until(() => marker.length === 1, 'the events')

    const first = listen(eventId)
    expect(first).toEqual([]) // handed over once its caller has the registration
    await until(() => first.length === expected.length, 'the kept events')
    const second = listen(eventId)
    server.sendEvent(eventId, '"later"')
    await until(() => second.length === 1, 'the later event')

    expect(first).toEqual([...expected, 'later'])
    expect(second).toEqual(['later'])
    expect(reported).toEqual([])
  })

  it('keeps a document whose body the page fetched, and drops a listener-less id\'s older ones', async () => {
    startBootstrap({}, ['toast'])
    const marker = listen('marker')
    await until(() => server.streams.length === 1, 'the event stream')
    server.sendEvent('pictures', '"small, older"')
    server.sendNotice(1, 'pictures', { parts: [[bytes(big), 'idq']], body: big })
    server.sendEvent('marker', '"all sent"')
    await until(() => marker.length === 1, 'the events')

    const pictures = listen('pictures')
    await until(() => pictures.length === 1, 'the kept document')
    expect(pictures).toEqual([big])
  })

  it('keeps the latest 256 messages', async () => {
    startBootstrap({}, ['toast'])
    const marker = listen('marker')
    await until(() => server.streams.length === 1, 'the event stream')
    for (let i = 0; i < 300; i++) server.sendEvent('toast', String(i))
    server.sendEvent('marker', '"all sent"')
    await until(() => marker.length === 1, 'the events')

    const toasts = listen('toast')
    await until(() => toasts.length === 256, 'the kept messages')
    expect(toasts[0]).toBe(44)
    expect(toasts.at(-1)).toBe(299)
  })

  it('keeps them again once the last listener is removed', async () => {
    startBootstrap()
    const first = listen('doc')
    await until(() => server.streams.length === 1, 'the event stream')
    server.sendEvent('doc', '"seen"')
    await until(() => first.length === 1, 'the first event')
    window.__JUCE__.backend.removeEventListener(first.registration)
    server.sendEvent('doc', '"while nobody listens"')
    const marker = listen('marker')
    server.sendEvent('marker', '"all sent"')
    await until(() => marker.length === 1, 'the events')

    const again = listen('doc')
    await until(() => again.length === 1, 'the kept document')
    expect(again).toEqual(['while nobody listens'])
    expect(first).toEqual(['seen'])
  })
})

describe('a body that breaks off', () => {
  const a = 'data:image/png;base64,' + 'A'.repeat(3000)
  const b = 'data:image/png;base64,' + 'B'.repeat(3000)
  const bytes = (text) => new TextEncoder().encode(text).length

  it('drops the text the page held for that event and starts a fresh stream: a notice of the same text delivers nothing old', async () => {
    startBootstrap()
    const received = listen('pictures')
    await until(() => server.streams.length === 1, 'the event stream')

    server.sendNotice(1, 'pictures', { parts: [[bytes(a), 'ida']], body: a })
    await until(() => received.length === 1, 'the first text')
    // The plug-in counts b as the page's once announced, and says so when b comes again.
    server.cutBodies.add(2)
    server.sendNotice(2, 'pictures', { parts: [[bytes(b), 'idb']], body: b })
    server.sendSameText('pictures')
    await until(() => server.streams.length === 2, 'a fresh stream')

    // A fresh stream: the plug-in sends the text whole.
    server.sendNotice(3, 'pictures', { parts: [[bytes(b), 'idb']], body: b })
    await until(() => received.length === 2, 'the text on the fresh stream')
    expect(received).toEqual([a, b])
    expect(reported.map((error) => error.message)).toEqual([
      'network error',
      'page bridge: event "pictures" repeats a text this page was not sent',
    ])
  })
})

describe('messages and answers the plug-in keeps until the page handled them', () => {
  it('are handed to the listeners once, also when a new stream brings them again, and acknowledged', async () => {
    startBootstrap({}, ['toast'])
    const toasts = listen('toast')
    await until(() => server.streams.length === 1, 'the event stream')
    expect(server.stream.after).toBe(null) // a page that starts

    server.sendKeptEvent(3, 'toast', '"first"')
    server.sendKeptEvent(5, 'toast', '"second"')
    await until(() => toasts.length === 2, 'both toasts')
    await until(() => server.acknowledgements.length > 0 && server.acknowledgements.at(-1).upTo === 5, 'the acknowledgement')
    expect(server.acknowledgements.every((a) => a.client === server.stream.client)).toBe(true)

    // The stream ends; the next one says what the page handled, and brings one
    // of those again (sent before the plug-in learnt it was handled) and a new one.
    server.endStream()
    await until(() => server.streams.length === 2, 'a second stream')
    expect(server.stream.after).toBe(5)
    server.sendKeptEvent(5, 'toast', '"second"')
    server.sendKeptEvent(8, 'toast', '"third"')
    await until(() => toasts.length === 3, 'the new toast')
    await new Promise((resolve) => setTimeout(resolve, 20))

    expect(toasts).toEqual(['first', 'second', 'third'])
    expect(reported).toEqual([])
  })

  it('resolve the call they answer; a call the plug-in refused or forgot is settled with null', async () => {
    const juce = startBootstrap()
    const completions = listen('__juce__complete')
    await until(() => server.streams.length === 1, 'the event stream')

    juce.backend.emitEvent('__juce__invoke', { name: 'create', params: ['a'], resultId: 0 })
    juce.backend.emitEvent('__juce__invoke', { name: 'create', params: ['b'], resultId: 1 })
    await until(() => server.messages.length === 2, 'both calls posted')
    server.sendAnswer(4, 0, true)
    await until(() => completions.length === 1, 'the first answer')

    // The stream is lost; on the next one the plug-in says it forgot this page.
    server.endStream()
    await until(() => server.streams.length === 2, 'a second stream')
    server.sendKeptNotice({ [bridgeNames.notice.lost]: true })
    await until(() => completions.length === 2, 'the forgotten call settled')

    // A call the plug-in refuses is settled at once.
    server.messageStatus = 503
    juce.backend.emitEvent('__juce__invoke', { name: 'create', params: ['c'], resultId: 2 })
    await until(() => completions.length === 3, 'the refused call settled')

    expect(completions).toEqual([
      { promiseId: 0, result: true },
      { promiseId: 1, result: null },
      { promiseId: 2, result: null },
    ])
  }, 10000)

  it('that were dropped before the page took them are reported with their number', async () => {
    startBootstrap()
    await until(() => server.streams.length === 1, 'the event stream')
    server.sendKeptNotice({ [bridgeNames.notice.dropped]: 44 })
    await until(() => reported.length === 1, 'the report')
    expect(reported[0].message).toMatch(/44 messages the plug-in kept for this page were dropped/)
  })

  it('open the next stream at once when the page itself gave up the last one', async () => {
    startBootstrap()
    listen('pictures')
    await until(() => server.streams.length === 1, 'the event stream')
    const started = Date.now()
    server.send('data: {"body":9,"event":"pictures","text":true,"parts":[2]}\n\n')
    await until(() => server.streams.length === 2, 'the next stream')
    expect(Date.now() - started).toBeLessThan(500)
  })
})
