// Page responsiveness with 50 local pictures: the time from a "pictures"
// trigger in a real processor (a description changed through the store) to
// the real page in headless Chromium showing the change, next to the time the
// page takes only to parse the JSON texts the store parses for it: those that
// changed (the store keeps its document for a text it already has, as the
// cached pictures' after a description edit). Prints figures; never fails
// on a number. Needs an X display (the editor's embedded view) and the page's
// packages in webui/.
//
//     EDITOR_TEST_HOST=build/tests/veltrix_editor_test_host node bench/pageRenderBench.mjs [runs]
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { median, withEditorPage } from './editorPageBench.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const e2e = path.resolve(here, '../webui/e2e')
const { waitForPage, watchNativeCalls } = await import(path.join(e2e, 'editorPageSupport.mjs'))

const pictureCount = 50
const runs = Number(process.argv[2] ?? 20)

await withEditorPage('page render benchmark', async ({ host, browser }) => {
  const page = await browser.context.newPage()
  await watchNativeCalls(page)
  await page.goto(host.root)
  await waitForPage(page, host)

  // Keeps the texts of the last picture events, as the page received them, and
  // whether each differed from the one before it (only then does the store parse it).
  await page.evaluate(() => {
    window.lastTexts = {}
    for (const eventId of ['localPicturesUpdate', 'cachedPicturesUpdate'])
      window.__JUCE__.backend.addEventListener(eventId, (text) => {
        const previous = window.lastTexts[eventId]
        window.lastTexts[eventId] = { text, changed: previous === undefined || previous.text !== text }
      })
  })

  await host.request(`addPictures ${pictureCount} 1600 1200`)
  await page.waitForFunction((count) => Object.keys(window.storeForTests().localPicturesData).length === count, pictureCount, {
    timeout: 120000,
  })

  // The picture shown first: the lowest position.
  const shownId = await page.evaluate(() =>
    Object.values(window.storeForTests().localPicturesData).sort((a, b) => a.position - b.position)[0].id,
  )

  const renderMs = []
  for (let run = 0; run < runs; run++) {
    const text = `description ${run}`
    // Resolves with the time the description box first shows the new text,
    // looked at after each task once the cached pictures (the last event of
    // the trigger) have arrived.
    await page.evaluate((expected) => {
      window.rendered = new Promise((resolve) => {
        const now = () => performance.timeOrigin + performance.now()
        const box = () => document.querySelector('[data-testid="local-description"]')
        const registration = window.__JUCE__.backend.addEventListener('cachedPicturesUpdate', () => {
          const look = () => {
            if (box()?.value === expected) {
              window.__JUCE__.backend.removeEventListener(registration)
              resolve(now())
            } else setTimeout(look, 0)
          }
          Promise.resolve().then(look)
        })
      })
    }, text)
    const sentAtMicroseconds = Number(await host.request(`describe ${shownId} ${text}`))
    const rendered = await page.evaluate(() => window.rendered)
    renderMs.push(rendered - sentAtMicroseconds / 1000)
  }

  const parse = await page.evaluate((repeats) => {
    const parsed = Object.entries(window.lastTexts).filter(([, last]) => last.changed)
    const texts = parsed.map(([, last]) => last.text)
    const times = []
    for (let i = 0; i < repeats; i++) {
      const started = performance.now()
      for (const text of texts) JSON.parse(text)
      times.push(performance.now() - started)
    }
    return { times, bytes: texts.reduce((sum, text) => sum + text.length, 0), events: parsed.map(([eventId]) => eventId) }
  }, runs)

  const render = median(renderMs)
  const parseOnly = median(parse.times)
  console.log(`page render with ${pictureCount} local pictures (${(parse.bytes / 1e6).toFixed(1)} MB of JSON text parsed), median of ${runs}:`)
  console.log(`  "pictures" trigger to the page showing it: ${render.toFixed(2)} ms`)
  console.log(`  parsing the texts the store parses (${parse.events.join(', ')}) alone in the page: ${parseOnly.toFixed(2)} ms`)
  console.log(`  ratio: ${(render / parseOnly).toFixed(2)}x (target: within 2x)`)
})
