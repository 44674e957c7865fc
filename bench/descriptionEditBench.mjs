// A description edit with 50 large pictures held: a real processor and its
// editor (the embedded view on the X display) hold 50 pictures, each with a
// downscaled data URL of about 1.2 MB and a full-size one of about 5 MB (310 MB
// of text, as a reopened project of phone pictures holds), and the real page
// is open in headless Chromium through the editor's bridge. The page saves a
// description as its description box does (the native call
// "editLocalDescription"); the plug-in answers with its "pictures" trigger
// (local pictures, downscaled and full-size pictures). Times the call to the
// page's store holding the new description with every event of the trigger
// handled, and counts the bytes that crossed the bridge for it (the event
// stream, the bodies fetched and the posted call, from Chromium's own network
// events); prints them beside the page's JSON.parse of the document that
// changed. Prints figures; never fails on a number. Needs an X display and the
// page's packages in webui/.
//
//     EDITOR_TEST_HOST=build/tests/veltrix_editor_test_host node bench/descriptionEditBench.mjs [runs]
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { median, withEditorPage } from './editorPageBench.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const e2e = path.resolve(here, '../webui/e2e')
const { waitForPage, watchNativeCalls } = await import(path.join(e2e, 'editorPageSupport.mjs'))

const pictureCount = 50
const downscaledBytes = 1200 * 1024
const fullSizeBytes = 5 * 1024 * 1024
const runs = Number(process.argv[2] ?? 10)

await withEditorPage('description edit benchmark', async ({ host, browser }) => {
  const page = await browser.context.newPage()
  const errors = []
  page.on('pageerror', (error) => errors.push(error))

  // Bytes that reach the page or leave it, counted from Chromium's network
  // events (opened before the page, so the event stream is seen from its start).
  const network = await browser.context.newCDPSession(page)
  await network.send('Network.enable', { maxTotalBufferSize: 1024 * 1024, maxResourceBufferSize: 1024 })
  let bytes = 0
  network.on('Network.dataReceived', (event) => (bytes += event.dataLength))
  network.on('Network.requestWillBeSent', (event) => (bytes += Buffer.byteLength(event.request.postData ?? '', 'utf8')))

  await watchNativeCalls(page)
  await page.goto(host.root)
  await waitForPage(page, host)

  await host.request(`addPictures ${pictureCount}`)
  await page.waitForFunction((count) => Object.keys(window.storeForTests().localPicturesData).length === count, pictureCount, {
    timeout: 120000,
  })

  const heldStarted = Date.now()
  bytes = 0
  await host.request(`holdLargePictures ${downscaledBytes} ${fullSizeBytes}`)
  await page.waitForFunction(
    ({ count, size }) => {
      const held = Object.values(window.storeForTests().cachedPicturesHD)
      return held.length === count && held.every((dataUrl) => dataUrl.length === size)
    },
    { count: pictureCount, size: fullSizeBytes },
    { timeout: 600000, polling: 200 },
  )
  const heldMs = Date.now() - heldStarted
  const heldBytes = bytes

  const ids = await page.evaluate(() =>
    Object.values(window.storeForTests().localPicturesData)
      .sort((a, b) => a.position - b.position)
      .map((picture) => picture.id),
  )

  // One edit, as the page's description box saves it: answers the time from
  // the call to the store holding the description once the trigger's last
  // event (the full-size pictures) is handled, and when each of the trigger's
  // events reached the page (listeners run after the store's).
  const edit = (id, text, resultId) =>
    page.evaluate(
      ({ id, text, resultId }) =>
        new Promise((resolve) => {
          const backend = window.__JUCE__.backend
          const store = window.storeForTests()
          let started
          const arrived = {}
          const marks = ['localPicturesUpdate', 'cachedPicturesUpdate'].map((eventId) =>
            backend.addEventListener(eventId, () => (arrived[eventId] ??= performance.now() - started)),
          )
          const registration = backend.addEventListener('cachedPicturesHDUpdate', () => {
            if (store.localPicturesData[id]?.description !== text) return
            backend.removeEventListener(registration)
            marks.forEach((mark) => backend.removeEventListener(mark))
            resolve({ ms: performance.now() - started, local: arrived.localPicturesUpdate, downscaled: arrived.cachedPicturesUpdate })
          })
          started = performance.now()
          backend.emitEvent('__juce__invoke', { name: 'editLocalDescription', params: [id, text], resultId })
        }),
      { id, text, resultId },
    )

  // The network events of an edit may come a little after the page saw it.
  const settle = async () => {
    let last = -1
    while (last !== bytes) {
      last = bytes
      await new Promise((resolve) => setTimeout(resolve, 300))
    }
  }

  await edit(ids[0], 'warm-up', 1_600_000_000)
  await settle()

  const editMs = []
  const localMs = []
  const downscaledMs = []
  const editBytes = []
  for (let run = 0; run < runs; run++) {
    bytes = 0
    const result = await edit(ids[run % ids.length], `edited description ${run}`, 1_600_000_001 + run)
    editMs.push(result.ms)
    localMs.push(result.local)
    downscaledMs.push(result.downscaled)
    await settle()
    editBytes.push(bytes)
  }

  // The page's own parse of what changed (the local pictures) and, for scale,
  // of everything the trigger carries.
  const parse = await page.evaluate(() => {
    const store = window.storeForTests()
    const texts = {
      changed: JSON.stringify(store.localPicturesData),
      all: [store.localPicturesData, store.cachedPictures, store.cachedPicturesHD].map((document) => JSON.stringify(document)),
    }
    const time = (work, repeats) => {
      const started = performance.now()
      for (let i = 0; i < repeats; i++) work()
      return (performance.now() - started) / repeats
    }
    return {
      changedBytes: texts.changed.length,
      changedMs: time(() => JSON.parse(texts.changed), 200),
      allBytes: texts.all.reduce((sum, text) => sum + text.length, 0),
      allMs: time(() => texts.all.forEach((text) => JSON.parse(text)), 3),
    }
  })

  const mb = (n) => (n / (1024 * 1024)).toFixed(1)
  console.log(`description edit with ${pictureCount} pictures held (${mb(parse.allBytes)} MB of JSON text per "pictures" trigger), median of ${runs}:`)
  console.log(`  all pictures reaching the page the first time: ${heldMs} ms, ${mb(heldBytes)} MB across the bridge`)
  console.log(`  edit -> the page's store holding it, every event handled: ${median(editMs).toFixed(2)} ms (target: at most 100 ms)`)
  console.log(`    each run: ${editMs.map((ms) => ms.toFixed(1)).join(' ')}`)
  console.log(`    call -> local pictures in the page ${median(localMs).toFixed(2)} ms, -> downscaled pictures ${median(downscaledMs).toFixed(2)} ms`)
  console.log(`    the unchanged full-size pictures, after the unchanged downscaled ones: ${median(editMs.map((ms, i) => ms - downscaledMs[i])).toFixed(2)} ms`)
  console.log(`  bytes across the bridge for the edit: ${median(editBytes)} (max ${Math.max(...editBytes)}; target: at most 1 MB)`)
  console.log(`  the page's JSON.parse of the document that changed (${parse.changedBytes} bytes): ${parse.changedMs.toFixed(3)} ms`)
  console.log(`  the page's JSON.parse of every document of the trigger, for scale: ${parse.allMs.toFixed(1)} ms`)
  if (errors.length > 0) console.log(`  page errors: ${errors.map(String).join('; ')}`)
})
