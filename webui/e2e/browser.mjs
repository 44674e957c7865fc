// Headless Chromium for the end-to-end tests and the bridge benchmark: the
// Debian browser, a fresh profile each time, no background traffic.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

export const chromiumPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium'

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

// Exit status that tells CTest the tests could not run here (nothing failed).
export const SKIPPED = 77

// Ends the process when the tests cannot run here (no display, browser or
// packages): skipped on a developer's machine, but failed where
// VELTRIX_REQUIRE_DISPLAY asks for every browser and window test to run (the
// test script, CI), so that such a run is never green without them.
export function cannotRun(reason) {
  console.error(reason)
  process.exit(process.env.VELTRIX_REQUIRE_DISPLAY ? 1 : SKIPPED)
}

// playwright-core, or null when the page's packages are not installed.
export async function loadPlaywright() {
  try {
    return await import('playwright-core')
  } catch {
    return null
  }
}

// A browser context on a fresh profile folder; close() also removes the folder.
export async function launchChromium(playwright) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrix-chromium-'))
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
  })
  return {
    context,
    async close() {
      await context.close()
      fs.rmSync(profile, { recursive: true, force: true })
    },
  }
}

// A new page of the browser that keeps its uncaught errors in page.errors.
export async function newPageKeepingErrors(browser) {
  const page = await browser.context.newPage()
  page.errors = []
  page.on('pageerror', (error) => page.errors.push(error))
  return page
}
