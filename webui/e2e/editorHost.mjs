// What the end-to-end suites on the editor test host (tests/editor/EditorTestHost.cpp)
// share: whether they can run here at all, and the host itself on a fresh home
// folder of its own, signed in and restored as a suite asks.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { cannotRun, chromiumPath, loadPlaywright } from './browser.mjs'
import { startBridgeHost } from './bridgeHost.mjs'
import { cleanUp, removing, stoppingCleanly } from './cleanUp.mjs'

const webui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')

export const editorHostPath =
  process.env.EDITOR_TEST_HOST || path.resolve(webui, '../build/tests/veltrix_editor_test_host')

// Answers playwright-core once the suite named by `what` can run here; otherwise
// ends the process: skipped (or failed, see cannotRun) without a display,
// playwright-core or Chromium, failed without a built test host.
export async function editorSuitePlaywright(what) {
  const playwright = await loadPlaywright()

  if (!process.env.DISPLAY) {
    cannotRun(`${what} end-to-end tests need an X display (DISPLAY is not set)`)
  }

  if (playwright === null || !fs.existsSync(chromiumPath)) {
    cannotRun(`${what} end-to-end tests cannot run: they need playwright-core (npm ci) and ${chromiumPath}`)
  }

  if (!fs.existsSync(editorHostPath)) {
    console.error(`no test host at ${editorHostPath}: build the target veltrix_editor_test_host or set EDITOR_TEST_HOST`)
    process.exit(1)
  }

  return playwright
}

// Starts the test host on a fresh home folder (its name begins with homePrefix)
// and waits for its LAN port. token: the stored user token it signs in with;
// state: the plug-in state it is restored from (written to the home first);
// webServiceBase: where its web service is (by default the environment's, else a
// closed port). Answers { home, host, lanPort, close }; close() stops the host,
// which must end cleanly, and removes the home. When the host does not come up,
// whatever was started or made is gone again before the error is thrown.
export async function startEditorHost({ homePrefix, token, state, webServiceBase }) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), homePrefix))
  let host
  try {
    const args = token === undefined ? [] : ['--token', token]
    if (state !== undefined) {
      const stateFile = path.join(home, 'state.bin')
      fs.writeFileSync(stateFile, state)
      args.push('--state', stateFile)
    }
    const env = { ...process.env, HOME: home }
    if (webServiceBase !== undefined) env.VELTRIX_WEB_SERVICE_BASE = webServiceBase
    host = await startBridgeHost(editorHostPath, args, { env, timeoutMs: 60000 })
    const lan = await host.nextLine()
    assert.match(lan, /^LAN \d+$/)
    return { home, host, lanPort: Number(lan.slice(4)), close: () => cleanUp(stoppingCleanly(host), removing(home)) }
  } catch (error) {
    await cleanUp(async () => host && (await host.stop()), removing(home)).catch(() => {})
    throw error
  }
}
