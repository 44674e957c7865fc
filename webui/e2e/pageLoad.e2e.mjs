// End-to-end tests of what the plug-in says while its page is still loading: the C++
// test host (tests/editor/EditorTestHost.cpp) builds a processor signed in with a stored
// token and restored in account mode on a selected track, its editor on the X display,
// pointed at the fake web service (e2e/fakeWebService.mjs). Headless Chromium opens the
// editor's page root while the page's own scripts (and, in one case, the bridge's script
// too) are held back until the track's pictures are downloaded and a toast is raised:
// all of it reaches the page once it listens.
//
//     EDITOR_TEST_HOST=<path of veltrix_editor_test_host> npm run test:e2e:page-load
//
// Needs an X display (DISPLAY); exits non-zero when a test fails, and with 77
// when playwright-core, Chromium or a display is missing (CTest: skipped),
// unless VELTRIX_REQUIRE_DISPLAY is set.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { SKIPPED, chromiumPath, launchChromium, loadPlaywright, newPageKeepingErrors } from './browser.mjs'
import { startBridgeHost } from './bridgeHost.mjs'
import { jpegDataUrl, otherJpegDataUrl, stateBlob } from './editorPageSupport.mjs'
import { startFakeWebService } from './fakeWebService.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webui = path.resolve(here, '..')
const hostPath = process.env.EDITOR_TEST_HOST || path.resolve(webui, '../build/tests/veltrix_editor_test_host')

const playwright = await loadPlaywright()

if (!process.env.DISPLAY) {
  console.error('page load end-to-end tests need an X display (DISPLAY is not set)')
  process.exit(process.env.VELTRIX_REQUIRE_DISPLAY ? 1 : SKIPPED)
}

if (playwright === null || !fs.existsSync(chromiumPath)) {
  console.error('page load end-to-end tests skipped: needs playwright-core (npm ci) and ' + chromiumPath)
  process.exit(SKIPPED)
}

if (!fs.existsSync(hostPath)) {
  console.error(`no test host at ${hostPath}: build the target veltrix_editor_test_host or set EDITOR_TEST_HOST`)
  process.exit(1)
}

const waitLimit = { timeout: 60000 }
const token = 'page-load-e2e-token'
const toastText = 'Raised while the page loads'

const bytesOf = (dataUrl) => Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64')
const pictureA = bytesOf(jpegDataUrl)
const pictureB = bytesOf(otherJpegDataUrl)

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// One project, one version, one track with two pictures.
function serviceProjects(fileUrl) {
  const item = (id, position, file) => ({
    id,
    type: 'picture',
    position,
    description: `Picture ${id}`,
    inserted_at: `2026-03-0${position + 1}T10:00:00`,
    url: { full: fileUrl(file) },
  })
  return {
    'p-album': {
      id: 'p-album',
      title: 'Album',
      versions: {
        'v-final': {
          id: 'v-final',
          title: 'Final',
          inserted_at: '2026-03-01T09:00:00',
          tracks: {
            't-vocals': {
              id: 't-vocals',
              title: 'Vocals',
              items: { 'i-first': item('i-first', 0, 'first.jpg'), 'i-second': item('i-second', 1, 'second.jpg') },
            },
          },
        },
      },
    },
  }
}

const restoredSelection = {
  mode: 1,
  selectedUserAccountId: 'acc-1',
  selectedProjectId: 'p-album',
  selectedProjectTitle: 'Album',
  selectedVersionId: 'v-final',
  selectedVersionTitle: 'Final',
  selectedTrackId: 't-vocals',
  selectedTrackTitle: 'Vocals',
}

// Polls the host until it holds both pictures at full size.
async function waitForDownloads(host) {
  const deadline = Date.now() + 60000
  for (;;) {
    const held = await Promise.all(
      ['i-first', 'i-second'].map((id) => host.request(`dataUrl ${id} fullSize`).then((url) => url.startsWith('data:image/'), () => false)),
    )
    if (held.every(Boolean)) return
    if (Date.now() > deadline) assert.fail('the host never held both full-size pictures')
    await delay(50)
  }
}

let browser

before(async () => {
  browser = await launchChromium(playwright)
})

after(async () => {
  if (browser) await browser.close()
})

// held: which of the page's requests wait until the downloads are done. With the
// bridge's own script running, the page's bridge listens before the page does; without
// it, the page connects to the plug-in only after everything was emitted.
describe('what the plug-in says while the page loads', () => {
  for (const { what, held, toast } of [
    { what: "the page's scripts held back", held: /\/assets\/[^/]+\.js$/, toast: true },
    { what: "the page's and the bridge's scripts held back", held: /(\/assets\/[^/]+\.js|\/__juce__\/bootstrap\.js)$/, toast: false },
  ]) {
    test(`reaches the page with ${what}`, async () => {
      const service = await startFakeWebService({ token })
      const urls = { 'first.jpg': service.addFile('first.jpg', pictureA), 'second.jpg': service.addFile('second.jpg', pictureB) }
      service.model.projects = serviceProjects((name) => urls[name])

      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrix-page-load-e2e-'))
      const stateFile = path.join(home, 'state.bin')
      fs.writeFileSync(stateFile, stateBlob(restoredSelection, service.model.projects['p-album']))
      let host
      let page
      let release = () => {}

      try {
        host = await startBridgeHost(hostPath, ['--token', token, '--state', stateFile], {
          env: { ...process.env, HOME: home, VELTRIX_WEB_SERVICE_BASE: service.baseUrl },
          timeoutMs: 60000,
        })
        assert.match(await host.nextLine(), /^LAN \d+$/)

        page = await newPageKeepingErrors(browser)
        const gate = new Promise((resolve) => (release = resolve))
        await page.route((url) => held.test(url.pathname), async (route) => {
          await gate
          await route.continue()
        })
        const loading = page.goto(host.root).catch((error) => error)

        await waitForDownloads(host)
        if (toast) {
          // The bridge's script reads the stream already (it was handed the full-size
          // pictures, which wait there for the page's listener): the toast reaches
          // the page and waits there too.
          await page.waitForFunction(() => window.__JUCE__?.backend?.waiting?.has('cachedPicturesHDUpdate') === true, null, waitLimit)
          await host.request(`toast info ${toastText}`)
        }
        release()
        const loaded = await loading
        assert.ok(!(loaded instanceof Error), `the page loads: ${loaded}`)

        await page.waitForFunction(
          () => window.__JUCE__.backend.listeners?.has('cachedPicturesUpdate') === true,
          null,
          { ...waitLimit, polling: 10 },
        )
        const listening = Date.now()
        await page.waitForFunction(
          () => (document.querySelector('[data-testid="cloud-picture"]')?.style.backgroundImage ?? '') !== '',
          null,
          { ...waitLimit, polling: 20 },
        )
        const shownAfter = Date.now() - listening
        assert.ok(shownAfter < 2000, `the picture showed ${shownAfter} ms after the page's listeners were registered`)
        assert.equal(await page.locator('[data-testid="cloud-picture"]').getAttribute('data-picture-id'), 'i-first')

        // The full-size pictures reach the store, and the one shown is the full-size one.
        const fullSize = await page.waitForFunction(
          () => {
            const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('global')
            const ids = Object.keys(store.cachedPicturesHD).sort()
            return ids.length === 2 ? ids : false
          },
          null,
          waitLimit,
        )
        assert.deepEqual(await fullSize.jsonValue(), ['i-first', 'i-second'])
        await page.waitForFunction(
          (base64) => document.querySelector('[data-testid="cloud-picture"]').style.backgroundImage.includes(base64),
          pictureA.toString('base64'),
          waitLimit,
        )

        if (toast) {
          await page.locator('[data-testid="toast"]').waitFor(waitLimit)
          assert.equal((await page.locator('[data-testid="toast"]').textContent()).trim(), toastText)
          assert.equal(await page.locator('[data-testid="toast"]').getAttribute('data-toast-type'), 'info')
        }
        assert.deepEqual(page.errors, [])
      } finally {
        release()
        if (page) await page.close()
        const code = host ? await host.stop() : 0
        await service.close()
        fs.rmSync(home, { recursive: true, force: true })
        assert.equal(code, 0, 'the host ends cleanly')
      }
    })
  }
})
