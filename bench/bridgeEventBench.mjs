// The browser side of bench/BridgeEventBench.cpp: opens the bridge's page
// (root in BRIDGE_ROOT) in headless Chromium and times, for the given number
// of runs after one warm-up each, a 20 MB event through the bridge and a plain
// fetch of the same bytes (every event a text the page has not seen), the
// same text emitted again, the same call emitting nothing and the page's own
// parse of the text; a trigger (a changed
// small document, then the unchanged 20 MB text) beside the page's parse of
// what changed; then the same bytes from a peer server here on loopback, as a
// fetch, as a Server-Sent Event and as a WebSocket message.
// Prints "<kind> <ms> <length>" lines (kind: bridge, fetch, held, call, parse,
// parse-changed, peer-fetch, sse, websocket, burst), "trigger <ms> <unchanged ms>
// <length>", or "skip <reason>".
import fs from 'node:fs'
import http from 'node:http'
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { chromiumPath, launchChromium, loadPlaywright } from '../webui/e2e/browser.mjs'

const runs = Number(process.argv[2] || 5)
const root = process.env.BRIDGE_ROOT

const playwright = await loadPlaywright()

if (playwright === null) {
  console.log('skip playwright-core is not installed (npm ci in webui/)')
  process.exit(0)
}

if (!fs.existsSync(chromiumPath)) {
  console.log(`skip no Chromium at ${chromiumPath}`)
  process.exit(0)
}

// The peer: the bridge's payload, served the three ways; each hands the page
// the text as it is (the payload holds no line end, so one data line carries it).
const webui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../webui')
const { WebSocketServer } = createRequire(path.join(webui, 'package.json'))('ws')
const payload = Buffer.from(await (await fetch(root + 'payload.txt')).arrayBuffer())
const sseFrame = Buffer.concat([Buffer.from('data: "bench"\ndata: '), payload, Buffer.from('\n\n')])
let sseResponse = null
const peer = http.createServer((request, response) => {
  response.setHeader('Access-Control-Allow-Origin', '*')
  response.setHeader('Cache-Control', 'no-store')
  if (request.url === '/payload') {
    response.setHeader('Content-Type', 'text/plain; charset=utf-8')
    response.end(payload)
  } else if (request.url === '/sse') {
    response.setHeader('Content-Type', 'text/event-stream')
    response.write('retry: 1000\n\n')
    sseResponse = response
  } else if (request.url === '/emit') {
    sseResponse.write(sseFrame)
    response.end()
  } else {
    response.statusCode = 404
    response.end()
  }
})
new WebSocketServer({ server: peer }).on('connection', (socket) =>
  socket.on('message', () => socket.send(payload, { binary: false })),
)
await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve))
const peerRoot = `http://127.0.0.1:${peer.address().port}/`

const browser = await launchChromium(playwright)

try {
  const page = await browser.context.newPage()
  await page.goto(root)
  await page.waitForFunction(() => window.bench !== undefined, null, { timeout: 20000 })

  await page.evaluate(() => window.bench.eventOnce())
  await page.evaluate(() => window.bench.fetchOnce())

  for (let i = 0; i < runs; i++) {
    const event = await page.evaluate(() => window.bench.eventOnce())
    console.log(`bridge ${event.ms.toFixed(2)} ${event.length}`)
    const fetched = await page.evaluate(() => window.bench.fetchOnce())
    console.log(`fetch ${fetched.ms.toFixed(2)} ${fetched.length}`)
  }

  for (let i = 0; i < runs; i++) {
    const held = await page.evaluate(() => window.bench.eventOnce('same'))
    console.log(`held ${held.ms.toFixed(4)} ${held.length}`)
    const call = await page.evaluate(() => window.bench.callOnce())
    console.log(`call ${call.ms.toFixed(4)} ${call.length}`)
    const parsed = await page.evaluate(() => window.bench.parseOnce())
    console.log(`parse ${parsed.ms.toFixed(2)} ${parsed.length}`)
  }

  await page.evaluate(() => window.bench.triggerOnce())
  for (let i = 0; i < runs; i++) {
    const trigger = await page.evaluate(() => window.bench.triggerOnce())
    console.log(`trigger ${trigger.ms.toFixed(3)} ${trigger.unchangedMs.toFixed(3)} ${trigger.length}`)
    const burst = await page.evaluate(() => window.bench.unchangedBurstOnce())
    console.log(`burst ${burst.ms.toFixed(4)} ${burst.length}`)
    const parsed = await page.evaluate(() => window.bench.parseChangedOnce())
    console.log(`parse-changed ${parsed.ms.toFixed(4)} ${parsed.length}`)
  }

  await page.evaluate((address) => window.bench.openPeer(address), peerRoot)
  const peerRuns = {
    'peer-fetch': () => page.evaluate((address) => window.bench.fetchOnce(address + 'payload'), peerRoot),
    sse: () => page.evaluate((address) => window.bench.sseOnce(address), peerRoot),
    websocket: () => page.evaluate(() => window.bench.webSocketOnce()),
  }
  for (const run of Object.values(peerRuns)) await run()
  for (let i = 0; i < runs; i++) {
    for (const [kind, run] of Object.entries(peerRuns)) {
      const result = await run()
      console.log(`${kind} ${result.ms.toFixed(2)} ${result.length}`)
    }
  }
} finally {
  await browser.close()
  peer.closeAllConnections()
  peer.close()
}
