// The browser side of bench/BridgeEventBench.cpp: opens the bridge's page
// (root in BRIDGE_ROOT) in headless Chromium and times, for the given number
// of runs after one warm-up each, a 20 MB event through the bridge and a plain
// fetch of the same bytes. Prints "bridge <ms> <length>" and "fetch <ms>
// <length>" lines, or "skip <reason>".
import fs from 'node:fs'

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
} finally {
  await browser.close()
}
