// End-to-end tests of the page bridge in headless Chromium: the C++ test host
// (tests/editor/BridgeTestHost.cpp) serves a page that uses JUCE's frontend
// library unchanged, and these tests drive it from both sides.
//
//     BRIDGE_TEST_HOST=<path of veltrix_bridge_test_host> npm run test:e2e
//
// Exits non-zero when a test fails; with 77 when playwright-core or Chromium
// is missing (CTest reports that as skipped), or with 1 then when
// VELTRIX_REQUIRE_DISPLAY is set.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { cannotRun, chromiumPath, launchChromium, loadPlaywright } from './browser.mjs'
import { startBridgeHost } from './bridgeHost.mjs'
import { cleanUp, closing, stoppingCleanly } from './cleanUp.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webui = path.resolve(here, '..')
const frontendFolder = path.join(webui, 'node_modules', 'juce-framework-frontend-mirror')
const hostPath = process.env.BRIDGE_TEST_HOST || path.resolve(webui, '../build/tests/veltrix_bridge_test_host')

const playwright = await loadPlaywright()

if (playwright === null || !fs.existsSync(chromiumPath) || !fs.existsSync(frontendFolder)) {
  cannotRun('page bridge end-to-end tests cannot run: they need playwright-core, the frontend library (npm ci) and ' + chromiumPath)
}

if (!fs.existsSync(hostPath)) {
  console.error(`no test host at ${hostPath}: build the target veltrix_bridge_test_host or set BRIDGE_TEST_HOST`)
  process.exit(1)
}

// The text the host's "emitLarge" native sends (largeText in BridgeTestHost.cpp).
const largePattern = 'data:image/jpeg;base64,/9j/4AAQ+Zk= "q" \\ \n\r\t </script> \u00e9\u20ac\u{1F600} '

function largeText(minimumBytes) {
  const patternBytes = Buffer.byteLength(largePattern, 'utf8')
  return largePattern.repeat(Math.ceil(minimumBytes / patternBytes))
}

let host
let browser
let page

async function openPage(context) {
  const opened = await context.newPage()
  const errors = []
  opened.on('pageerror', (error) => errors.push(error))
  await opened.goto(host.root)
  await opened.waitForFunction(() => window.bridgeTest !== undefined, null, { timeout: 10000 })
  opened.errors = errors
  return opened
}

// Waits in the page until the predicate over window.received holds.
async function waitInPage(target, predicate, arg) {
  await target.waitForFunction(predicate, arg, { timeout: 20000, polling: 20 })
}

before(async () => {
  host = await startBridgeHost(hostPath, [frontendFolder])
  browser = await launchChromium(playwright)
  page = await openPage(browser.context)
})

after(() => cleanUp(closing(browser), stoppingCleanly(host)))

describe('page bridge in Chromium', () => {
  test('the page sees the initialisation data and window.__JUCE__ before its own scripts', async () => {
    const seen = await page.evaluate(() => ({
      data: window.__JUCE__.initialisationData,
      userScriptRanFirst: window.bridgeTest.userScriptRanFirst,
      juceDefinedFirst: window.bridgeTest.juceDefinedFirst,
      appPropertiesAsTheStoreReadsThem: JSON.parse(String(window.__JUCE__.initialisationData.appProperties)),
    }))

    assert.deepEqual(seen.data, {
      __juce__platform: ['linux'],
      // In the order the host registered them.
      __juce__functions: ['echo', 'emitThenComplete', 'emitLarge', 'emitDocument', 'record', 'recorded', 'completeLater'],
      __juce__registeredGlobalEventIds: ['__juce__invoke'],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
      appProperties: ['{"mode":"2"}'],
      status: ['{"status":{"internet":true}}'],
      multi: [1, 2],
    })
    assert.equal(seen.userScriptRanFirst, true)
    assert.equal(seen.juceDefinedFirst, true)
    assert.deepEqual(seen.appPropertiesAsTheStoreReadsThem, { mode: '2' })
  })

  test('a call made while the page was still starting is answered', async () => {
    assert.deepEqual(await page.evaluate(() => window.bridgeTest.earlyResult), ['early'])
  })

  test('events the plug-in emits reach the listeners, and a removed listener hears no more', async () => {
    await page.evaluate(() => {
      window.received = { kept: [], removed: [] }
      const backend = window.__JUCE__.backend
      backend.addEventListener('fromHost', (payload) => window.received.kept.push(payload))
      const registration = backend.addEventListener('fromHost', (payload) => window.received.removed.push(payload))
      window.removeSecond = () => backend.removeEventListener(registration)
    })

    host.send('emit fromHost {"a":[1,2],"b":null}')
    await waitInPage(page, () => window.received.kept.length === 1)
    await page.evaluate(() => window.removeSecond())
    host.send('emit fromHost "a text stays a text"')
    await waitInPage(page, () => window.received.kept.length === 2)

    const received = await page.evaluate(() => window.received)
    assert.deepEqual(received.kept, [{ a: [1, 2], b: null }, 'a text stays a text'])
    assert.deepEqual(received.removed, [{ a: [1, 2], b: null }])
  })

  test('native calls resolve with their results, after the events they caused', async () => {
    const outcome = await page.evaluate(async () => {
      const { getNativeFunction } = window.bridgeTest.juce
      const progress = []
      let resolved = false
      const registration = window.__JUCE__.backend.addEventListener('progress', (payload) =>
        progress.push({ index: payload.index, afterResult: resolved }),
      )

      const done = await getNativeFunction('emitThenComplete')(5)
      resolved = true
      window.__JUCE__.backend.removeEventListener(registration)

      return {
        done,
        progress,
        echo: await getNativeFunction('echo')(1, 'two', { three: [3] }, null, true),
        later: await getNativeFunction('completeLater')('from another thread'),
        unknown: await getNativeFunction('noSuchFunction')(1),
      }
    })

    assert.equal(outcome.done, 'done')
    assert.deepEqual(
      outcome.progress,
      [0, 1, 2, 3, 4].map((index) => ({ index, afterResult: false })),
    )
    assert.deepEqual(outcome.echo, [1, 'two', { three: [3] }, null, true])
    assert.equal(outcome.later, 'from another thread')
    assert.equal(outcome.unknown, null)
  })

  test('a 20 MB text payload arrives intact', async () => {
    const size = 20 * 1024 * 1024
    const expected = largeText(size)
    const expectedHash = crypto.createHash('sha256').update(expected, 'utf8').digest('hex')

    const received = await page.evaluate(async (bytes) => {
      let payload = null
      const registration = window.__JUCE__.backend.addEventListener('large', (p) => (payload = p))
      const sentBytes = await window.bridgeTest.juce.getNativeFunction('emitLarge')(bytes)
      window.__JUCE__.backend.removeEventListener(registration)

      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(payload))
      return {
        sentBytes,
        type: typeof payload,
        length: payload.length,
        hash: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''),
      }
    }, size)

    assert.equal(received.type, 'string')
    assert.equal(received.sentBytes, Buffer.byteLength(expected, 'utf8'))
    assert.equal(received.length, expected.length)
    assert.equal(received.hash, expectedHash)
  })

  test('after an event set with many large strings, an edit of one small field crosses as a few bytes, the same text again as none, and all arrive whole', async () => {
    const outcome = await page.evaluate(async () => {
      const hex = async (text) => {
        const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
        return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
      }
      const bodyBytes = () =>
        performance
          .getEntriesByType('resource')
          .filter((entry) => entry.name.includes('/__juce__/body?'))
          .map((entry) => entry.encodedBodySize)

      const first = []
      const second = []
      const registrations = [
        window.__JUCE__.backend.addEventListener('pictures', (text) => first.push(text)),
        window.__JUCE__.backend.addEventListener('pictures', (text) => second.push(text)),
      ]
      const emitDocument = window.bridgeTest.juce.getNativeFunction('emitDocument')
      const results = []

      performance.clearResourceTimings()
      // The third text equals the second: nothing of it is fetched.
      for (const description of ['first description', 'second description, édited', 'second description, édited']) {
        const emitted = await emitDocument(description, 40, 500 * 1024)
        results.push({ emitted, received: [await hex(first.at(-1)), await hex(second.at(-1))] })
      }
      // Resource timing entries are added once a body is read through.
      const deadline = Date.now() + 10000
      while (bodyBytes().length < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20))

      registrations.forEach((r) => window.__JUCE__.backend.removeEventListener(r))
      return { results, counts: [first.length, second.length], bodies: bodyBytes() }
    })

    assert.deepEqual(outcome.counts, [3, 3])
    for (const { emitted, received } of outcome.results) {
      assert.ok(emitted.bytes > 40 * 500 * 1024)
      assert.deepEqual(received, [emitted.sha256, emitted.sha256])
    }
    assert.notEqual(outcome.results[0].emitted.sha256, outcome.results[1].emitted.sha256)
    assert.equal(outcome.results[2].emitted.sha256, outcome.results[1].emitted.sha256)
    assert.equal(outcome.bodies.length, 2, 'the text emitted again fetches no body')
    assert.ok(outcome.bodies[0] > 40 * 500 * 1024, `the first body holds every picture (${outcome.bodies[0]} bytes)`)
    assert.ok(outcome.bodies[1] < 1024, `the edit's body holds only what changed (${outcome.bodies[1]} bytes)`)
  })

  test('messages from the page reach the plug-in in the order sent', async () => {
    const recorded = await page.evaluate(async () => {
      const { getNativeFunction } = window.bridgeTest.juce
      const record = getNativeFunction('record')
      const calls = []

      for (let i = 0; i < 100; i++) calls.push(record(i))

      await Promise.all(calls)
      return getNativeFunction('recorded')()
    })

    assert.deepEqual(recorded, Array.from({ length: 100 }, (_, i) => i))
  })

  test('with two pages connected, each gets its own answers and both get the events', async () => {
    const second = await openPage(browser.context)

    try {
      const countCompletions = () =>
        page.evaluate(() => {
          window.completionsSeen = 0
          window.__JUCE__.backend.addEventListener('__juce__complete', () => window.completionsSeen++)
        })
      await countCompletions()

      const answer = await second.evaluate(() => window.bridgeTest.juce.getNativeFunction('echo')('second page'))
      assert.deepEqual(answer, ['second page'])

      await second.evaluate(() => {
        window.heard = []
        window.__JUCE__.backend.addEventListener('toBoth', (payload) => window.heard.push(payload))
      })
      await page.evaluate(() => {
        window.heard = []
        window.__JUCE__.backend.addEventListener('toBoth', (payload) => window.heard.push(payload))
      })
      host.send('emit toBoth 7')
      await waitInPage(page, () => window.heard.length === 1)
      await waitInPage(second, () => window.heard.length === 1)

      assert.equal(await page.evaluate(() => window.completionsSeen), 0, "the other page's answer is not sent here")
      assert.deepEqual(await second.evaluate(() => window.heard), [7])
      assert.deepEqual(second.errors, [])
    } finally {
      await second.close()
    }
  })

  test('the page reported no errors', () => {
    assert.deepEqual(page.errors, [])
  })
})
