// End-to-end tests of the navigation bar: the C++ test host (tests/editor/EditorTestHost.cpp)
// builds a processor and its editor on the X display, pointed at the fake web service
// (e2e/fakeWebService.mjs), and headless Chromium opens the editor's page root beside the
// embedded view. The user signs in through the QR dialog, switches modes, changes
// settings and signs out; the plug-in's state and settings file show the effects.
//
//     EDITOR_TEST_HOST=<path of veltrix_editor_test_host> npm run test:e2e:navbar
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
import { startFakeWebService } from './fakeWebService.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const webui = path.resolve(here, '..')
const hostPath = process.env.EDITOR_TEST_HOST || path.resolve(webui, '../build/tests/veltrix_editor_test_host')

const playwright = await loadPlaywright()

if (!process.env.DISPLAY) {
  cannotRun('navigation bar end-to-end tests need an X display (DISPLAY is not set)')
}

if (playwright === null || !fs.existsSync(chromiumPath)) {
  cannotRun('navigation bar end-to-end tests cannot run: they need playwright-core (npm ci) and ' + chromiumPath)
}

if (!fs.existsSync(hostPath)) {
  console.error(`no test host at ${hostPath}: build the target veltrix_editor_test_host or set EDITOR_TEST_HOST`)
  process.exit(1)
}

const waitLimit = { timeout: 60000 }
const token = 'navbar-e2e-token'
const email = 'navbar.user@service.test'
const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

let browser
let service
let home
let host
let page

// The plug-in's settings file under the test's home.
function settingsText() {
  try {
    return fs.readFileSync(path.join(home, '.Veltrix', 'Veltrix.ini'), 'utf8')
  } catch {
    return ''
  }
}

function storedSetting(key) {
  const match = settingsText().match(new RegExp(`name="${key}" val="([^"]*)"`))
  return match ? match[1] : null
}

// Waits until the settings file holds the value under the key (the plug-in saves it
// after a short delay).
async function waitForSetting(key, value) {
  const deadline = Date.now() + 30000
  while (storedSetting(key) !== value) {
    if (Date.now() > deadline) assert.fail(`the settings file holds ${key}=${storedSetting(key)}, not ${value}`)
    await delay(100)
  }
}

async function hostMode() {
  return JSON.parse(await host.request('selection')).mode
}

const byTestId = (id) => page.locator(`[data-testid="${id}"]`)

before(async () => {
  service = await startFakeWebService({ token, user: { id: 'u7', email, account_id: 'acc-7' } })
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrix-navbar-e2e-'))
  host = await startBridgeHost(hostPath, [], {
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

describe('the navigation bar', () => {
  test('starts signed out in local mode, where the mode cannot be switched', async () => {
    await byTestId('login-button').waitFor(waitLimit)
    assert.equal(await byTestId('account-menu').count(), 0)
    assert.equal(await byTestId('mode-switch').isDisabled(), true)
    assert.equal(await byTestId('mode-switch').isChecked(), false)

    // Disabled, the switch is dimmed but still stands out from the dark bar: the
    // contrast of its outline, as drawn over the bar, against the bar.
    const contrast = await page.evaluate(() => {
      const rgba = (css) => {
        const canvas = document.createElement('canvas')
        canvas.width = canvas.height = 1
        const context = canvas.getContext('2d')
        context.fillStyle = css
        context.fillRect(0, 0, 1, 1)
        return [...context.getImageData(0, 0, 1, 1).data]
      }
      const luminance = (rgb) => {
        const [r, g, b] = rgb.map((v) => {
          const c = v / 255
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
        })
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
      }
      const modeSwitch = document.querySelector('[data-testid="mode-switch"]')
      const style = getComputedStyle(modeSwitch)
      const bar = rgba(getComputedStyle(document.querySelector('[data-navbar]')).backgroundColor)
      const outline = rgba(style.borderTopColor)
      const alpha = (outline[3] / 255) * Number(style.opacity)
      const drawn = [0, 1, 2].map((i) => outline[i] * alpha + bar[i] * (1 - alpha))
      const [lighter, darker] = [luminance(drawn), luminance(bar.slice(0, 3))].sort((x, y) => y - x)
      return (lighter + 0.05) / (darker + 0.05)
    })
    assert.ok(contrast >= 1.5, `the disabled switch's outline has a contrast of ${contrast.toFixed(2)} against the bar`)
  })

  test('signs in through the QR dialog, after which the bar shows the e-mail', async () => {
    await byTestId('login-button').click()
    await page.locator('[data-testid="login-dialog"].modal-open').waitFor(waitLimit)
    const [generate] = await service.waitFor('POST', '/qrtoken/generate')
    const requestId = generate.json.request_id
    assert.match(requestId, uuidV4)
    assert.deepEqual(Object.keys(generate.json), ['request_id'])

    await byTestId('login-code').waitFor(waitLimit)
    assert.equal(await byTestId('login-code').textContent(), service.qrCodes.get(requestId).token)
    assert.match(await byTestId('login-qrcode').getAttribute('src'), /^data:image\/png;base64,iVBOR/)

    // Polled without an answer yet: the dialog stays open.
    const [first] = await service.waitFor('POST', '/qrtoken/validated')
    assert.deepEqual(first.json, { request_id: requestId, token: service.qrCodes.get(requestId).token })
    assert.equal(await page.locator('[data-testid="login-dialog"].modal-open').count(), 1)

    assert.ok(service.approveQrCode(requestId))
    await page.waitForFunction(
      (expected) => document.querySelector('[data-testid="account-email"]')?.textContent === expected,
      email,
      waitLimit,
    )
    assert.equal(await page.locator('[data-testid="login-dialog"].modal-open').count(), 0)
    assert.equal(await byTestId('login-button').count(), 0)
    await waitForSetting('userToken', token)
  })

  test('flips to account mode and back', async () => {
    await page.waitForFunction(() => !document.querySelector('[data-testid="mode-switch"]').disabled, null, waitLimit)
    await byTestId('mode-switch').click()
    await page.locator('[data-view="cloud"]').waitFor(waitLimit)
    assert.equal(await byTestId('mode-switch').isChecked(), true)
    assert.equal(await hostMode(), 1)

    await byTestId('mode-switch').click()
    await page.locator('[data-view="local"]').waitFor(waitLimit)
    assert.equal(await byTestId('mode-switch').isChecked(), false)
    assert.equal(await hostMode(), 2)
  })

  test('changes settings, which reach the settings file', async () => {
    await byTestId('settings-button').click()
    await page.locator('[data-testid="settings-dialog"].modal-open').waitFor(waitLimit)
    assert.equal(await byTestId('settings-cloud-size').inputValue(), '1134')

    await byTestId('settings-cloud-size').fill('1500')
    await byTestId('settings-local-folder').fill(path.join(home, 'Pictures'))
    await byTestId('settings-resize').uncheck()
    await waitForSetting('resize', '0')
    await waitForSetting('resizeMaxDimensionCloud', '1500')
    await waitForSetting('localSaveFolder', path.join(home, 'Pictures'))

    await byTestId('settings-cloud-size').fill('')
    await waitForSetting('resizeMaxDimensionCloud', '')
    await page.waitForFunction(
      () => document.querySelector('[data-testid="settings-cloud-size"]').value === '1134',
      null,
      waitLimit,
    )

    await byTestId('settings-close').click()
    await page.locator('[data-testid="settings-dialog"].modal-open').waitFor({ state: 'detached', ...waitLimit })
  })

  test('signs out from the account menu', async () => {
    await byTestId('account-button').click()
    await byTestId('logout').click()
    await byTestId('login-button').waitFor(waitLimit)
    assert.equal(await byTestId('account-menu').count(), 0)
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid="mode-switch"]').disabled), true)
    assert.deepEqual(page.errors, [])
  })
})
