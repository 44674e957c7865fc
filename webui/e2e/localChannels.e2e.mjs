// End-to-end tests of the local view's websocket: the C++ test host
// (tests/editor/EditorTestHost.cpp) builds a processor signed in with a stored token
// and restored in local mode, its editor on the X display, pointed at the fake web
// service (e2e/fakeWebService.mjs, which also speaks Phoenix Channels); headless
// Chromium opens the editor's page root beside the embedded view. The page joins
// the account's and the instance's channels, a picture the service announces
// reaches the plug-in's store, and a renamed track is announced to the service.
//
//     EDITOR_TEST_HOST=<path of veltrix_editor_test_host> npm run test:e2e:local-channels
//
// Needs an X display (DISPLAY); exits non-zero when a test fails, and with 77
// when playwright-core, Chromium or a display is missing (CTest: skipped),
// or with 1 then when VELTRIX_REQUIRE_DISPLAY is set.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { cannotRun, chromiumPath, launchChromium, loadPlaywright, newPageKeepingErrors } from './browser.mjs'
import { startBridgeHost } from './bridgeHost.mjs'
import { cleanUp, closing, removing, stoppingCleanly } from './cleanUp.mjs'
import { jpegDataUrl, stateBlob } from './editorPageSupport.mjs'
import { startFakeWebService } from './fakeWebService.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webui = path.resolve(here, '..')
const hostPath = process.env.EDITOR_TEST_HOST || path.resolve(webui, '../build/tests/veltrix_editor_test_host')

const playwright = await loadPlaywright()

if (!process.env.DISPLAY) {
  cannotRun('local channel end-to-end tests need an X display (DISPLAY is not set)')
}

if (playwright === null || !fs.existsSync(chromiumPath)) {
  cannotRun('local channel end-to-end tests cannot run: they need playwright-core (npm ci) and ' + chromiumPath)
}

if (!fs.existsSync(hostPath)) {
  console.error(`no test host at ${hostPath}: build the target veltrix_editor_test_host or set EDITOR_TEST_HOST`)
  process.exit(1)
}

const waitLimitMs = 60000
const waitLimit = { timeout: waitLimitMs }
const token = 'local-channels-e2e-token'
const accountId = 17
const restoredTitle = 'Keys'

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls the condition until it answers something truthy, which is returned.
async function waitUntil(condition, what) {
  const deadline = Date.now() + waitLimitMs
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > deadline) assert.fail(`waited ${waitLimitMs} ms for ${what}`)
    await delay(50)
  }
}

// Whether a websocket message came from the Chromium page (the embedded view's
// engine, which joins the same channels, names itself otherwise).
const fromChromium = (message) => /HeadlessChrome/.test(message.connection.userAgent)

let service
let home
let host
let browser
let page

async function hostLocalPictures() {
  return JSON.parse(await host.request('localPictures')) ?? {}
}

before(async () => {
  service = await startFakeWebService({
    token,
    user: { id: 'u-17', email: 'local.user@service.test', account_id: accountId },
  })
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrix-local-channels-e2e-'))
  const stateFile = path.join(home, 'state.bin')
  fs.writeFileSync(stateFile, stateBlob({ mode: 2, localTrackTitle: restoredTitle }))
  host = await startBridgeHost(hostPath, ['--token', token, '--state', stateFile], {
    env: { ...process.env, HOME: home, VELTRIX_WEB_SERVICE_BASE: service.baseUrl },
    timeoutMs: 60000,
  })
  assert.match(await host.nextLine(), /^LAN \d+$/)
  browser = await launchChromium(playwright)
  page = await newPageKeepingErrors(browser)
  await page.goto(host.root)
  await page.locator('[data-view="local"]').waitFor(waitLimit)
})

after(() => cleanUp(closing(page), closing(browser), stoppingCleanly(host), closing(service), removing(home)))

describe('the local view signed in with a stored token', () => {
  let uniqueId

  test("joins the account's channel and the instance's own", async () => {
    uniqueId = Number(await host.request('uniqueId'))
    assert.ok(uniqueId >= 10000 && uniqueId <= 49999, `unique id ${uniqueId}`)
    const localTopic = `local:${accountId}`
    const instanceTopic = `local_instance:${accountId}_${uniqueId}`

    const joinsOf = (topic) => service.phoenix.received('phx_join', topic).filter(fromChromium)
    await waitUntil(() => joinsOf(localTopic).length > 0 && joinsOf(instanceTopic).length > 0, 'the two joins from Chromium')

    assert.deepEqual(joinsOf(localTopic)[0].payload, { presence: true, instance_id: uniqueId, title: restoredTitle })
    assert.deepEqual(joinsOf(instanceTopic)[0].payload, {})
    assert.equal(await host.request('title'), restoredTitle)

    // Every channel any copy of the page joined is one of these two, with the same parameters.
    for (const join of service.phoenix.received('phx_join')) {
      assert.ok([localTopic, instanceTopic].includes(join.topic), `joined ${join.topic}`)
      if (join.topic === localTopic)
        assert.deepEqual(join.payload, { presence: true, instance_id: uniqueId, title: restoredTitle })
    }

    const connection = joinsOf(localTopic)[0].connection
    assert.equal(connection.url.pathname, '/socket/websocket')
    assert.equal(connection.url.searchParams.get('token'), token)
    assert.equal(connection.url.searchParams.get('vsn'), '2.0.0')

    await page.waitForFunction(
      () => document.querySelector('[data-testid="local-track-status"]')?.dataset.onlineConnected === 'true',
      null,
      waitLimit,
    )
  })

  test("a picture the service announces reaches the plug-in's store with its description", async () => {
    assert.deepEqual(await hostLocalPictures(), {}, 'no picture before the announcement')
    const bytes = Buffer.from(jpegDataUrl.slice(jpegDataUrl.indexOf(',') + 1), 'base64')
    const url = service.addFile('from-phone.jpg', bytes)
    const description = 'Amp settings, take 3'

    const instanceTopic = `local_instance:${accountId}_${uniqueId}`
    const reached = service.phoenix.push(instanceTopic, 'new_picture', { url, description, id: 'phone-1' })
    // Chromium's page and, when it has joined by now, the embedded view's: each
    // hands the announcement over, and each announcement makes a picture.
    assert.ok(reached >= 1 && reached <= 2, `the announcement reached ${reached} connections`)

    await page
      .locator('[data-testid="toast"][data-toast-type="success"]', { hasText: 'A new picture has been received' })
      .first()
      .waitFor(waitLimit)

    const pictures = await waitUntil(async () => {
      const held = await hostLocalPictures()
      return Object.keys(held).length === reached ? held : null
    }, `${reached} pictures in the plug-in's store`)
    for (const [id, picture] of Object.entries(pictures)) {
      assert.match(id, /^[0-9a-f]{32}$/)
      assert.equal(picture.description, description, id)
    }

    const downloads = service.received('GET', '/files/from-phone.jpg')
    assert.equal(downloads.length, reached)
    for (const download of downloads) assert.equal(download.headers.authorization, `Bearer ${token}`)

    // The page shows what the plug-in now holds.
    await page.waitForFunction(
      ([count, text]) =>
        document.querySelector('[data-testid="local-picture-counter"]')?.textContent === `1 / ${count}` &&
        document.querySelector('[data-testid="local-description"]')?.value === text,
      [reached, description],
      waitLimit,
    )
  })

  test('a renamed track is announced on the account channel', async () => {
    service.phoenix.messages.length = 0
    const title = 'Keys, second take'
    await page.locator('[data-testid="local-track-title"]').fill(title)

    const updates = () => service.phoenix.received('update_track', `local:${accountId}`)
    await waitUntil(() => updates().some(fromChromium), 'update_track from Chromium')
    for (const update of updates()) assert.deepEqual(update.payload, { title })

    await waitUntil(async () => (await host.request('title')) === title, "the plug-in's new title")
    assert.deepEqual(page.errors, [])
  })
})
