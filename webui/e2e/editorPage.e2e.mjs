// End-to-end tests of the real page against a real plug-in instance: the C++
// test host (tests/editor/EditorTestHost.cpp) builds a processor and its editor
// on the X display, and headless Chromium opens the editor's page root beside
// the embedded view. The page is the embedded archive's, unchanged.
//
//     EDITOR_TEST_HOST=<path of veltrix_editor_test_host> npm run test:e2e:editor
//
// Needs an X display (DISPLAY); exits non-zero when a test fails, and with 77
// when playwright-core, Chromium or a display is missing (CTest: skipped),
// or with 1 then when VELTRIX_REQUIRE_DISPLAY is set.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'

import { launchChromium, newPageKeepingErrors } from './browser.mjs'
import { cleanUp, closing, removing, stoppingCleanly } from './cleanUp.mjs'
import { editorSuitePlaywright, startEditorHost } from './editorHost.mjs'
import { jpegDataUrl, otherJpegDataUrl, pluginEventIds, waitForPage, watchNativeCalls } from './editorPageSupport.mjs'

const playwright = await editorSuitePlaywright('editor')

// The data URL the host's "cachePicture" stores (largeDataUrl in EditorTestHost.cpp).
function largeDataUrl(minimumBytes) {
  const prefix = 'data:image/jpeg;base64,'
  const run = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
  return prefix + run.repeat(Math.max(0, Math.ceil((minimumBytes - prefix.length) / run.length)))
}

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex')

let home
let host
let lanPort
let browser
let page

before(async () => {
  ;({ home, host, lanPort } = await startEditorHost({ homePrefix: 'veltrix-editor-e2e-' }))
  browser = await launchChromium(playwright)
  page = await newPageKeepingErrors(browser)
  await watchNativeCalls(page)
  await page.goto(host.root)
  await waitForPage(page, host)
})

after(() => cleanUp(closing(browser), stoppingCleanly(host), removing(home)))

// Starts recording, in the page, every plug-in event and every native answer
// in the order they arrive.
async function recordEvents(target) {
  await target.evaluate((eventIds) => {
    const backend = window.__JUCE__.backend
    for (const registration of window.recording?.registrations ?? []) backend.removeEventListener(registration)
    const log = []
    const registrations = eventIds.map((eventId) =>
      backend.addEventListener(eventId, (payload) => log.push({ eventId, payload })),
    )
    registrations.push(
      backend.addEventListener('__juce__complete', ({ promiseId, result }) =>
        log.push({ eventId: '__juce__complete', promiseId, result }),
      ),
    )
    window.recording = { log, registrations }
  }, pluginEventIds)
}

// Asks the host again until the condition holds (a page change reaches the
// plug-in after the page's pause of a second).
async function waitForHost(condition, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error('the plug-in did not get there in time')
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

async function recorded(target) {
  return target.evaluate(() => window.recording.log)
}

describe('the editor page in Chromium', () => {
  test('renders with the initialisation data of the instance', async () => {
    const seen = await page.evaluate(() => {
      const store = window.storeForTests()
      return {
        platform: store.appProperties.platform,
        mode: store.parameters.mode,
        uniqueId: store.parameters.uniqueId,
        statusIsRecord: typeof store.status === 'object' && store.status !== null,
        localPictures: store.localPicturesData,
        localView: document.querySelector('[data-view="local"]') !== null,
        font: getComputedStyle(document.querySelector('[data-view="local"]')).fontFamily,
      }
    })

    assert.equal(seen.platform, 'linux')
    assert.equal(seen.mode, 2)
    assert.ok(seen.uniqueId >= 10000 && seen.uniqueId <= 49999, `unique id ${seen.uniqueId}`)
    assert.equal(seen.statusIsRecord, true)
    assert.deepEqual(seen.localPictures, {})
    assert.equal(seen.localView, true, 'the local view is shown in mode 2')
    // On Linux the text asks for the desktop's own font first.
    assert.match(seen.font, /^sans-serif,/)
  })

  test('triggers set on the processor reach the store as their events', async () => {
    await recordEvents(page)
    await host.request('addPictures 2')
    await page.waitForFunction(() => Object.keys(window.storeForTests().localPicturesData).length === 2)
    await page.waitForFunction(() => window.recording.log.some((entry) => entry.eventId === 'cachedPicturesUpdate'))

    // In local mode "pictures" sends the local pictures, then the cached ones.
    const pictureEvents = (await recorded(page)).map((entry) => entry.eventId)
    assert.deepEqual(pictureEvents.slice(0, 2), ['localPicturesUpdate', 'cachedPicturesUpdate'])
    assert.deepEqual(pictureEvents.filter((id) => !id.endsWith('PicturesUpdate') && !id.endsWith('PicturesHDUpdate')), [])

    await recordEvents(page)
    await host.request('trigger projects')
    await host.request('trigger')
    await page.waitForFunction(() => window.recording.log.length >= 6)
    const general = (await recorded(page)).map((entry) => entry.eventId)
    assert.deepEqual(general.slice(0, 6), [
      'projectsUpdate',
      'appPropertiesUpdate',
      'parametersUpdate',
      'statusUpdate',
      'localPicturesUpdate',
      'cachedPicturesUpdate',
    ])
  })

  test("a native call's answer arrives after the events it caused", async () => {
    await recordEvents(page)
    const id = crypto.randomUUID()
    const answer = await page.evaluate(
      ({ id, dataUrl }) =>
        new Promise((resolve) => {
          const resultId = 1_000_000_000
          const registration = window.__JUCE__.backend.addEventListener('__juce__complete', (message) => {
            if (message.promiseId !== resultId) return
            window.__JUCE__.backend.removeEventListener(registration)
            resolve(message.result)
          })
          window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'addLocalPicture', params: [id, dataUrl], resultId })
        }),
      { id, dataUrl: jpegDataUrl },
    )
    assert.equal(answer, true)

    const log = await recorded(page)
    const completion = log.findIndex((entry) => entry.eventId === '__juce__complete' && entry.promiseId === 1_000_000_000)
    const pictures = log.findIndex(
      (entry) => entry.eventId === 'localPicturesUpdate' && Object.hasOwn(JSON.parse(entry.payload), id),
    )
    const toast = log.findIndex(
      (entry) => entry.eventId === 'displayToast' && JSON.parse(entry.payload).message === 'A new picture has been added',
    )
    const order = log.map((entry) => entry.eventId).join(', ')
    assert.ok(completion >= 0, `the answer was recorded (${order})`)
    assert.ok(pictures >= 0 && pictures < completion, `the new picture list comes before the answer (${order})`)
    assert.ok(toast >= 0 && toast < completion, `the toast comes before the answer (${order})`)
  })

  test('pictures picked from disk are added in the order picked', async () => {
    const before = await host.request('localPictures').then((text) => Object.keys(JSON.parse(text)))
    const files = [
      { name: 'first.jpg', dataUrl: jpegDataUrl, width: 16 },
      { name: 'second.jpg', dataUrl: otherJpegDataUrl, width: 20 },
    ].map((file) => {
      const filePath = path.join(home, file.name)
      fs.writeFileSync(filePath, Buffer.from(file.dataUrl.split(',')[1], 'base64'))
      return { ...file, filePath }
    })

    await page.setInputFiles('[data-testid="local-file-input"]', files.map((file) => file.filePath))
    await page.waitForFunction((count) => {
      const store = window.storeForTests()
      const ids = Object.keys(store.localPicturesData)
      return ids.length === count && ids.every((id) => typeof store.cachedPictures[id] === 'string')
    }, before.length + 2)

    const added = await page.evaluate(async (known) => {
      const store = window.storeForTests()
      const result = []
      for (const picture of Object.values(store.localPicturesData)) {
        if (known.includes(picture.id)) continue
        const image = new Image()
        image.src = store.cachedPictures[picture.id]
        await image.decode()
        result.push({ position: picture.position, width: image.naturalWidth })
      }
      return result.sort((a, b) => a.position - b.position)
    }, before)
    assert.deepEqual(added, [
      { position: before.length, width: 16 },
      { position: before.length + 1, width: 20 },
    ])
    await page.locator('[data-testid="toast"]', { hasText: 'A new picture has been added' }).first().waitFor()
    assert.equal(await page.inputValue('[data-testid="local-file-input"]'), '', 'the selection is cleared')
  })

  test('a description typed in the page is stored after the pause', async () => {
    const id = await page.getAttribute('[data-testid="local-picture"]', 'data-picture-id')
    await page.fill('[data-testid="local-description"]', 'Neumann U87, 20 cm from the grille')

    await waitForHost(async () => {
      const pictures = JSON.parse(await host.request('localPictures'))
      return pictures[id].description === 'Neumann U87, 20 cm from the grille'
    })
  })

  test('a picture moved down and then deleted', async () => {
    const id = await page.getAttribute('[data-testid="local-picture"]', 'data-picture-id')
    const count = Object.keys(JSON.parse(await host.request('localPictures'))).length
    assert.equal(JSON.parse(await host.request('localPictures'))[id].position, 0)

    await page.click('[data-testid="local-move-down"]')
    await waitForHost(async () => JSON.parse(await host.request('localPictures'))[id].position === 1)
    await page.waitForFunction(
      (text) => document.querySelector('[data-testid="local-picture-counter"]').textContent.trim() === text,
      `2 / ${count}`,
    )
    // The view keeps showing the moved picture once the plug-in's new list is in.
    await page.waitForFunction(
      (pictureId) => document.querySelector('[data-testid="local-picture"]')?.dataset.pictureId === pictureId,
      id,
    )

    await page.click('[data-testid="local-delete"]')
    await page.click('[data-testid="delete-dialog-confirm"]')
    await waitForHost(async () => !Object.hasOwn(JSON.parse(await host.request('localPictures')), id))
    await page.waitForFunction((remaining) => Object.keys(window.storeForTests().localPicturesData).length === remaining, count - 1)
  })

  test('a picture posted to the LAN receiver shows up with its toast', async () => {
    const id = crypto.randomUUID()
    const response = await fetch(`http://127.0.0.1:${lanPort}/picture`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id, picture: { dataUrl: jpegDataUrl }, description: 'Patch bay, rows 3 and 4' }),
    })
    assert.equal(response.status, 200)
    assert.equal(await response.text(), 'OK')

    await page.waitForFunction((pictureId) => Object.hasOwn(window.storeForTests().localPicturesData, pictureId), id)
    await page.locator('[data-testid="toast"]', { hasText: 'A new picture has been received' }).first().waitFor()
    assert.equal(
      await page.evaluate((pictureId) => window.storeForTests().localPicturesData[pictureId].description, id),
      'Patch bay, rows 3 and 4',
    )
  })

  test('the title refresh sends the title with "_" and then the title', async () => {
    await page.fill('[data-testid="local-track-title"]', 'Drums')
    await waitForHost(async () => (await host.request('title')) === 'Drums')

    await page.evaluate(() => {
      window.titlesSent = []
      const backend = window.__JUCE__.backend
      const emit = backend.emitEvent.bind(backend)
      backend.emitEvent = (eventId, object) => {
        if (eventId === '__juce__invoke' && object.name === 'setLocalTrackTitle') window.titlesSent.push(object.params)
        emit(eventId, object)
      }
    })
    JSON.parse(await host.request('titles')) // forget the titles the state took so far
    await page.click('[data-testid="local-track-refresh"]')
    await page.waitForFunction(() => window.titlesSent.length >= 2)

    assert.deepEqual(await page.evaluate(() => window.titlesSent), [['Drums_'], ['Drums']])
    // The plug-in takes both, in order: only the refresh makes its state pass
    // through "Drums_".
    const taken = []
    await waitForHost(async () => {
      taken.push(...JSON.parse(await host.request('titles')))
      return taken.length >= 2
    })
    assert.deepEqual(taken, ['Drums_', 'Drums'])
    assert.equal(await host.request('title'), 'Drums')
    assert.equal(await page.inputValue('[data-testid="local-track-title"]'), 'Drums')
  })

  test('after a description edit with large pictures held, the store holds every picture text intact', async () => {
    const downscaledBytes = 400 * 1024
    const fullSizeBytes = 1200 * 1024
    const count = Object.keys(JSON.parse(await host.request('localPictures'))).length + 8

    await host.request('addPictures 8')
    await page.waitForFunction((count) => Object.keys(window.storeForTests().localPicturesData).length === count, count, {
      timeout: 60000,
    })
    await host.request(`holdLargePictures ${downscaledBytes} ${fullSizeBytes}`)
    await page.waitForFunction(
      ({ downscaledBytes, fullSizeBytes }) => {
        const store = window.storeForTests()
        return Object.keys(store.localPicturesData).every(
          (id) => store.cachedPictures[id]?.length === downscaledBytes && store.cachedPicturesHD[id]?.length === fullSizeBytes,
        )
      },
      { downscaledBytes, fullSizeBytes },
      { timeout: 120000, polling: 100 },
    )

    // Counts the full-size pictures' deliveries: the last event of the edit's trigger.
    await page.evaluate(() => {
      window.fullSizeDeliveries = 0
      window.__JUCE__.backend.addEventListener('cachedPicturesHDUpdate', () => window.fullSizeDeliveries++)
    })
    const editedId = await page.getAttribute('[data-testid="local-picture"]', 'data-picture-id')
    await page.fill('[data-testid="local-description"]', 'Re-amped through the Orange, mic 1 m back')
    await page.waitForFunction(
      (id) =>
        window.storeForTests().localPicturesData[id]?.description === 'Re-amped through the Orange, mic 1 m back' &&
        window.fullSizeDeliveries > 0,
      editedId,
      { timeout: 60000 },
    )

    const ids = Object.keys(JSON.parse(await host.request('localPictures'))).sort()
    assert.equal(ids.length, count)
    const expected = {}
    for (const id of ids) {
      expected[id] = {
        downscaled: sha256(await host.request(`dataUrl ${id} downscaled`)),
        fullSize: sha256(await host.request(`dataUrl ${id} fullSize`)),
      }
    }
    const held = await page.evaluate(async () => {
      const hex = async (text) => {
        const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
        return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
      }
      const store = window.storeForTests()
      const result = {}
      for (const id of Object.keys(store.cachedPictures).sort())
        result[id] = { downscaled: await hex(store.cachedPictures[id]), fullSize: await hex(store.cachedPicturesHD[id]) }
      return result
    })
    assert.deepEqual(held, expected)
  })

  test('a 20 MB picture reaches the store intact', async () => {
    const expected = largeDataUrl(20 * 1024 * 1024)
    const expectedHash = sha256(expected)

    await host.request(`cachePicture large ${20 * 1024 * 1024}`)
    await page.waitForFunction(() => typeof window.storeForTests().cachedPictures.large === 'string', null, {
      timeout: 60000,
    })

    const received = await page.evaluate(async () => {
      const text = window.storeForTests().cachedPictures.large
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
      return {
        length: text.length,
        hash: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''),
      }
    })
    assert.equal(received.length, expected.length)
    assert.equal(received.hash, expectedHash)
  })

  test('the page reported no errors', () => {
    assert.deepEqual(page.errors, [])
  })

  // Last: the first page loses its editor here.
  test('an editor opened again hands a new page every picture held, before the app is made', async () => {
    const ids = Object.keys(JSON.parse(await host.request('localPictures'))).sort()
    const expected = {}
    for (const id of ids) expected[id] = sha256(await host.request(`dataUrl ${id} downscaled`))
    expected.large = sha256(largeDataUrl(20 * 1024 * 1024))
    assert.ok(ids.length >= 8, `${ids.length} pictures held`)

    // The new page's event stream is held back: what its store holds can only
    // have come with the initialisation data.
    const root = await host.request('reopen')
    const again = await newPageKeepingErrors(browser)
    let release = () => {}
    const gate = new Promise((resolve) => (release = resolve))
    try {
      await again.route(
        (url) => url.pathname.endsWith('/__juce__/events'),
        async (route) => {
          await gate
          await route.continue().catch(() => {})
        },
      )
      await again.goto(root)
      await again.waitForFunction(() => document.querySelector('#app')?.__vue_app__ !== undefined, null, { timeout: 60000 })

      const seen = await again.evaluate(async () => {
        const hex = async (text) => {
          const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
          return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
        }
        const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('global')
        const held = {}
        for (const id of Object.keys(store.cachedPictures).sort()) held[id] = await hex(store.cachedPictures[id])
        return {
          held,
          localPictures: Object.keys(store.localPicturesData).sort(),
          fetched: performance.getEntriesByType('resource').filter((e) => e.name.includes('__juce__/initialisation')).length,
        }
      })

      assert.deepEqual(seen.held, expected)
      assert.deepEqual(seen.localPictures, ids)
      assert.ok(seen.fetched >= 1, "the pictures did not come by the page's own fetch")
      assert.deepEqual(again.errors, [])
    } finally {
      release()
      await again.close()
    }
  })
})
