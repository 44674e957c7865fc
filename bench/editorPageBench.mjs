// What the page benchmarks share: a real processor and its editor from the
// editor test host, with the real page open in headless Chromium through the
// editor's bridge, and the median of a run's figures.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const e2e = path.resolve(here, '../webui/e2e')
const { chromiumPath, launchChromium, loadPlaywright } = await import(path.join(e2e, 'browser.mjs'))
const { startBridgeHost } = await import(path.join(e2e, 'bridgeHost.mjs'))
const { cleanUp, removing } = await import(path.join(e2e, 'cleanUp.mjs'))

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

// Starts the host (in a home folder of its own) and Chromium, and runs
// `work({ host, browser })`; ends both and removes the home folder however the
// work ends. Without a display, the page's packages or the host, says what is
// missing and runs nothing.
export async function withEditorPage(name, work) {
  const hostPath = process.env.EDITOR_TEST_HOST || path.resolve(here, '../build/tests/veltrix_editor_test_host')
  const playwright = await loadPlaywright()

  if (!process.env.DISPLAY || playwright === null || !fs.existsSync(chromiumPath) || !fs.existsSync(hostPath)) {
    console.log(name + ': needs DISPLAY, playwright-core (npm ci in webui/), ' + chromiumPath + ' and ' + hostPath)
    return
  }

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrix-page-bench-'))
  const host = await startBridgeHost(hostPath, [], { env: { ...process.env, HOME: home }, timeoutMs: 60000 })

  try {
    await host.nextLine() // LAN <port>
    const browser = await launchChromium(playwright)

    try {
      await work({ host, browser })
    } finally {
      await browser.close()
    }
  } finally {
    await cleanUp(() => host.stop(), removing(home))
  }
}
