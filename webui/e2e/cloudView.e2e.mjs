// End-to-end tests of the cloud view: the C++ test host (tests/editor/EditorTestHost.cpp)
// builds a processor signed in with a stored token and restored in account mode, its
// editor on the X display, pointed at the fake web service (e2e/fakeWebService.mjs);
// headless Chromium opens the editor's page root beside the embedded view.
//
//     EDITOR_TEST_HOST=<path of veltrix_editor_test_host> npm run test:e2e:cloud
//
// Needs an X display (DISPLAY); exits non-zero when a test fails, and with 77
// when playwright-core, Chromium or a display is missing (CTest: skipped),
// or with 1 then when VELTRIX_REQUIRE_DISPLAY is set.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'

import { launchChromium, newPageKeepingErrors } from './browser.mjs'
import { cleanUp, closing, removing, stoppingCleanly } from './cleanUp.mjs'
import { editorSuitePlaywright, startEditorHost } from './editorHost.mjs'
import { jpegDataUrl, otherJpegDataUrl, stateBlob } from './editorPageSupport.mjs'
import { closedPort, startFakeWebService } from './fakeWebService.mjs'

const playwright = await editorSuitePlaywright('cloud view')

const waitLimit = { timeout: 60000 }
const token = 'cloud-e2e-token'

const bytesOf = (dataUrl) => Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64')
const pictureA = bytesOf(jpegDataUrl)
const pictureB = bytesOf(otherJpegDataUrl)

// The service's projects: "Album" has an older version listed first and the
// latest ("Final") holding the track "Vocals" with three pictures in scrambled
// positions; "Single" has one version.
function serviceProjects(fileUrl) {
  const item = (id, position, description, file) => ({
    id,
    type: 'picture',
    position,
    description,
    inserted_at: `2026-03-0${position + 1}T10:00:00`,
    url: { full: fileUrl(file) },
  })
  return {
    'p-album': {
      id: 'p-album',
      title: 'Album',
      versions: {
        'v-demo': {
          id: 'v-demo',
          title: 'Demo',
          inserted_at: '2026-01-01T09:00:00',
          tracks: { 't-old': { id: 't-old', title: 'Old take', items: {} } },
        },
        'v-final': {
          id: 'v-final',
          title: 'Final',
          inserted_at: '2026-03-01T09:00:00',
          tracks: {
            't-vocals': {
              id: 't-vocals',
              title: 'Vocals',
              items: {
                'i-third': item('i-third', 2, 'Third: the room', 'third.jpg'),
                'i-first': item('i-first', 0, 'First: the desk', 'first.jpg'),
                'i-second': item('i-second', 1, 'Second: the amp', 'second.jpg'),
              },
            },
          },
        },
      },
    },
    'p-single': {
      id: 'p-single',
      title: 'Single',
      versions: { 'v-one': { id: 'v-one', title: 'One', inserted_at: '2026-02-01T09:00:00', tracks: {} } },
    },
  }
}

// A fake service serving the three picture files, with the projects built on them.
async function startService() {
  const service = await startFakeWebService({ token })
  const files = { 'first.jpg': pictureA, 'second.jpg': pictureB, 'third.jpg': pictureA }
  const urls = {}
  for (const [name, bytes] of Object.entries(files)) urls[name] = service.addFile(name, bytes)
  service.model.projects = serviceProjects((name) => urls[name])
  return service
}

let browser

// A Chromium page on the editor's page root, once its app is made; beforeGoto
// runs on the page before it opens the root.
async function openPage(root, beforeGoto = async () => {}) {
  const page = await newPageKeepingErrors(browser)
  await beforeGoto(page)
  await page.goto(root)
  await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__ !== undefined, null, waitLimit)
  await page.evaluate(() => {
    window.storeForTests = () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('global')
  })
  return page
}

// One test host on a fresh home, signed in with the stored token, restored from
// the blob, talking to the web service at `base`; and a Chromium page on its root.
async function openEditor(base, blob, beforeGoto) {
  const { home, host } = await startEditorHost({ homePrefix: 'veltrix-cloud-e2e-', token, state: blob, webServiceBase: base })
  const page = await openPage(host.root, beforeGoto)
  await page.locator('[data-view="cloud"]').waitFor(waitLimit)
  return {
    home,
    host,
    page,
    close: () => cleanUp(closing(page), stoppingCleanly(host), removing(home)),
  }
}

// Waits until what the host's page bridge keeps for its pages satisfies the predicate.
async function waitForKept(host, predicate) {
  const deadline = Date.now() + 30000
  let kept
  for (;;) {
    const [messages, textBytes, initialisationBytes, released] = (await host.request('kept')).split(' ').map(Number)
    kept = { messages, textBytes, initialisationBytes, released: released === 1 }
    if (predicate(kept)) return kept
    if (Date.now() > deadline) assert.fail(`the bridge keeps ${JSON.stringify(kept)}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// The state of an instance that had the track "Vocals" of "Album" selected.
function vocalsSelectedBlob(service) {
  const project = service.model.projects['p-album']
  return stateBlob(
    {
      mode: 1,
      selectedUserAccountId: 'acc-1',
      selectedProjectId: 'p-album',
      selectedProjectTitle: 'Album',
      selectedVersionId: 'v-final',
      selectedVersionTitle: 'Final',
      selectedTrackId: 't-vocals',
      selectedTrackTitle: 'Vocals',
    },
    project,
  )
}

before(async () => {
  browser = await launchChromium(playwright)
})

after(() => cleanUp(closing(browser)))

// The texts and values of a select box's options (the hidden empty one left out).
async function optionsOf(page, testId) {
  return page.locator(`[data-testid="${testId}"] option:not([value=""])`).evaluateAll((options) =>
    options.map((option) => ({ value: option.value, title: option.textContent })),
  )
}

async function waitForSelected(page, testId, value) {
  await page.waitForFunction(
    ([id, expected]) => document.querySelector(`[data-testid="${id}"]`)?.value === expected,
    [testId, value],
    waitLimit,
  )
}

async function hostSelection(host) {
  return JSON.parse(await host.request('selection'))
}

async function shownPicture(page) {
  return page.evaluate(() => ({
    id: document.querySelector('[data-testid="cloud-picture"]')?.dataset.pictureId ?? null,
    counter: document.querySelector('[data-testid="cloud-picture-counter"]')?.textContent ?? null,
    description: document.querySelector('[data-testid="cloud-description"]')?.value ?? null,
  }))
}

async function waitForShownPicture(page, id) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-testid="cloud-picture"]')?.dataset.pictureId === expected,
    id,
    waitLimit,
  )
}

async function alertsShown(page) {
  return page.locator('[data-view="cloud"] [role="alert"]').evaluateAll((alerts) =>
    alerts.map((alert) => ({ type: alert.dataset.alert, text: alert.textContent.trim() })),
  )
}

describe('the cloud view signed in with a stored token', () => {
  let service
  let editor
  let page

  before(async () => {
    service = await startService()
    editor = await openEditor(service.baseUrl, stateBlob({ mode: 1 }))
    page = editor.page
  })

  after(() => cleanUp(closing(editor), closing(service)))

  test('lists the projects and picks the latest version of the one chosen', async () => {
    await page.waitForFunction(
      () => document.querySelectorAll('[data-testid="select-project"] option:not([value=""])').length === 2,
      null,
      waitLimit,
    )
    assert.deepEqual(await optionsOf(page, 'select-project'), [
      { value: 'p-album', title: 'Album' },
      { value: 'p-single', title: 'Single' },
    ])
    assert.deepEqual(await alertsShown(page), [], 'signed in and reachable: no alert')
    // The stored token signs the user in: at least one /me, each with the token.
    const meRequests = await service.waitFor('GET', '/api/v1/me')
    for (const r of meRequests) assert.equal(r.headers.authorization, `Bearer ${token}`)

    await page.selectOption('[data-testid="select-project"]', 'p-album')
    await waitForSelected(page, 'select-version', 'v-final')
    assert.deepEqual(await optionsOf(page, 'select-version'), [
      { value: 'v-demo', title: 'Demo' },
      { value: 'v-final', title: 'Final' },
    ])
    assert.deepEqual(await optionsOf(page, 'select-track'), [{ value: 't-vocals', title: 'Vocals' }])
    assert.deepEqual(await hostSelection(editor.host), {
      mode: 1,
      selectedProjectId: 'p-album',
      selectedVersionId: 'v-final',
      selectedTrackId: '',
    })
  })

  test("shows the track's pictures in position order with their descriptions", async () => {
    await page.selectOption('[data-testid="select-track"]', 't-vocals')
    await waitForShownPicture(page, 'i-first')
    assert.deepEqual(await shownPicture(page), { id: 'i-first', counter: '1 / 3', description: 'First: the desk' })

    // The full-size picture, downloaded from the service, is the one shown.
    await service.waitFor('GET', '/files/first.jpg')
    await page.waitForFunction(
      (base64) => document.querySelector('[data-testid="cloud-picture"]').style.backgroundImage.includes(base64),
      pictureA.toString('base64'),
      waitLimit,
    )

    const seen = []
    for (const expected of ['i-second', 'i-third', 'i-first']) {
      await page.click('[data-testid="cloud-picture-next"]')
      await waitForShownPicture(page, expected)
      seen.push(await shownPicture(page))
    }
    assert.deepEqual(seen, [
      { id: 'i-second', counter: '2 / 3', description: 'Second: the amp' },
      { id: 'i-third', counter: '3 / 3', description: 'Third: the room' },
      { id: 'i-first', counter: '1 / 3', description: 'First: the desk' },
    ])
  })

  test('choosing another version clears the track', async () => {
    await page.selectOption('[data-testid="select-version"]', 'v-demo')
    await waitForSelected(page, 'select-track', '')
    await page.locator('[data-testid="cloud-picture"]').waitFor({ state: 'detached', ...waitLimit })
    assert.deepEqual(await optionsOf(page, 'select-track'), [{ value: 't-old', title: 'Old take' }])
    assert.deepEqual(await hostSelection(editor.host), {
      mode: 1,
      selectedProjectId: 'p-album',
      selectedVersionId: 'v-demo',
      selectedTrackId: '',
    })
  })

  test('a typed description is sent once, with the whole text, after the pause', async () => {
    await page.selectOption('[data-testid="select-version"]', 'v-final')
    await waitForSelected(page, 'select-version', 'v-final')
    await page.selectOption('[data-testid="select-track"]', 't-vocals')
    await waitForShownPicture(page, 'i-first')

    const box = page.locator('[data-testid="cloud-description"]')
    await box.evaluate((element) => element.addEventListener('input', () => (window.lastInputAt = Date.now())))
    service.forget()
    await box.click()
    await box.press('Control+A')
    await box.pressSequentially('Amp at noon', { delay: 60 })

    const [put] = await service.waitFor('PUT', '/api/v1/pictures/i-first')
    const lastInputAt = await page.evaluate(() => window.lastInputAt)
    assert.ok(put.at - lastInputAt >= 950, `sent ${put.at - lastInputAt} ms after the last key`)

    // The plug-in takes the service's answer into its model, and the page shows it.
    await page.waitForFunction(
      () =>
        window.storeForTests().projectsData.projects['p-album'].versions['v-final'].tracks['t-vocals'].items['i-first']
          .description === 'Amp at noon',
      null,
      waitLimit,
    )
    const puts = service.received('PUT')
    assert.equal(puts.length, 1, 'one request for the whole typing')
    assert.equal(put.headers.authorization, `Bearer ${token}`)
    assert.deepEqual(Object.keys(put.json), ['project_id', 'track_id', 'picture'])
    assert.deepEqual(put.json, { project_id: 'p-album', track_id: 't-vocals', picture: { description: 'Amp at noon' } })
    assert.equal(await box.inputValue(), 'Amp at noon')
  })

  test('a created project and a created track are selected', async () => {
    await page.click('[data-testid="create-project-plus"]')
    await page.fill('[data-testid="create-project-title"]', '  New song  ')
    await page.click('[data-testid="create-project-create"]')

    const [post] = await service.waitFor('POST', '/api/v1/projects/')
    assert.deepEqual(post.json, { project: { title: 'New song' } })
    const created = Object.values(service.model.projects).find((project) => project.title === 'New song')
    assert.ok(created, 'the service made the project')
    const [versionId] = Object.keys(created.versions)
    await waitForSelected(page, 'select-project', created.id)
    await waitForSelected(page, 'select-version', versionId)

    await page.locator('[data-testid="create-track-plus"]').waitFor(waitLimit)
    await page.click('[data-testid="create-track-plus"]')
    await page.fill('[data-testid="create-track-title"]', 'Bass')
    await page.click('[data-testid="create-track-create"]')

    const [trackPost] = await service.waitFor('POST', '/api/v1/tracks/')
    assert.deepEqual(Object.keys(trackPost.json), ['version_id', 'track'])
    assert.deepEqual(trackPost.json, { version_id: versionId, track: { title: 'Bass' } })
    const track = Object.values(created.versions[versionId].tracks).find((t) => t.title === 'Bass')
    assert.ok(track, 'the service made the track')
    await waitForSelected(page, 'select-track', track.id)
    assert.deepEqual(await optionsOf(page, 'select-track'), [{ value: track.id, title: 'Bass' }])
    assert.deepEqual(await hostSelection(editor.host), {
      mode: 1,
      selectedProjectId: created.id,
      selectedVersionId: versionId,
      selectedTrackId: track.id,
    })
    assert.deepEqual(page.errors, [])
  })
})

describe('the cloud view in a window opened after the downloads', () => {
  let service
  let editor
  let page

  before(async () => {
    // A track of two pictures, selected when the instance is restored.
    service = await startService()
    delete service.model.projects['p-album'].versions['v-final'].tracks['t-vocals'].items['i-third']
    editor = await openEditor(service.baseUrl, vocalsSelectedBlob(service))
  })

  after(() => cleanUp(closing(page), closing(editor), closing(service)))

  test('has both full-size pictures within 2 s', async () => {
    const deadline = Date.now() + 60000
    for (const id of ['i-first', 'i-second']) {
      while (!(await editor.host.request(`dataUrl ${id} fullSize`).then(() => true, () => false))) {
        if (Date.now() > deadline) assert.fail(`the full-size picture ${id} was not downloaded`)
        await new Promise((resolve) => setTimeout(resolve, 100))
      }
    }

    // The user closes the window and opens it again; the page notes when its
    // store first holds both (in its own time, from its navigation's start).
    const root = await editor.host.request('reopen')
    page = await openPage(root)
    await page.waitForFunction(
      () => {
        const held = Object.keys(window.storeForTests().cachedPicturesHD).sort().join() === 'i-first,i-second'
        if (held) window.bothHeldAt ??= performance.now()
        return held
      },
      null,
      { ...waitLimit, polling: 20 },
    )
    const took = await page.evaluate(() => window.bothHeldAt)
    assert.ok(took <= 2000, `the full-size pictures reached the page ${Math.round(took)} ms after it opened`)
    const pictures = await page.evaluate(() => window.storeForTests().cachedPicturesHD)
    assert.equal(pictures['i-first'], `data:image/jpeg;base64,${pictureA.toString('base64')}`)
    assert.equal(pictures['i-second'], `data:image/jpeg;base64,${pictureB.toString('base64')}`)

    // The pages made their apps: the bridge holds no initialisation text any more.
    await waitForKept(editor.host, ({ initialisationBytes, released }) => released && initialisationBytes === 0)
    assert.deepEqual(page.errors, [])
  })
})

describe("the cloud view while the page's event stream restarts", () => {
  let service
  let editor
  let clientId

  before(async () => {
    service = await startService()
    editor = await openEditor(service.baseUrl, stateBlob({ mode: 1 }), async (page) => {
      page.on('request', (request) => {
        const match = request.url().match(/__juce__\/events\?client=([0-9a-f]+)/)
        if (match && clientId === undefined) clientId = match[1]
      })
    })
  })

  after(() => cleanUp(closing(editor), closing(service)))

  // The page's stream is taken over (the bridge closes it: a page that opens
  // another stream with its id) while "Create project" waits for the service,
  // and the page cannot open another until the answer and its toast were sent.
  test('a create call is answered, and its toast shown once', async () => {
    const { page, host } = editor
    await page.evaluate(() => {
      window.toastsSeen = []
      window.storeForTests().$onAction(({ name, args }) => {
        if (name === 'displayToast') window.toastsSeen.push(JSON.parse(args[0]).message)
      })
    })
    await page.waitForFunction(
      () => document.querySelectorAll('[data-testid="select-project"] option:not([value=""])').length === 2,
      null,
      waitLimit,
    )
    assert.ok(clientId, "the page's client id was seen")

    const releaseAnswer = service.holdAnswers('POST', '/api/v1/projects/')
    await page.click('[data-testid="create-project-plus"]')
    await page.fill('[data-testid="create-project-title"]', 'Restarted')
    await page.click('[data-testid="create-project-create"]')
    await service.waitFor('POST', '/api/v1/projects/')

    let allowReconnect
    const reconnectAllowed = new Promise((resolve) => (allowReconnect = resolve))
    await page.route('**/__juce__/events*', async (route) => {
      await reconnectAllowed
      await route.continue()
    })

    // Another stream under the page's id: the bridge closes the page's own.
    const eventsUrl = new URL(`__juce__/events?client=${clientId}`, host.root)
    let stolenText = ''
    const stolen = await new Promise((resolve, reject) => {
      http.get(eventsUrl, (response) => {
        response.setEncoding('utf8')
        response.on('data', (text) => (stolenText += text))
        resolve(response)
      }).on('error', reject)
    })

    // The toast, then the answer after it, go to the stream that took the page's place.
    releaseAnswer()
    const deadline = Date.now() + 30000
    const toastAt = () => stolenText.indexOf('A new project has been created')
    while (toastAt() < 0 || stolenText.indexOf('"__juce__complete"', toastAt()) < 0) {
      if (Date.now() > deadline) assert.fail(`the answer was not sent; the stream carried: ${stolenText.slice(0, 2000)}`)
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    stolen.destroy()
    allowReconnect()

    // The page is answered: the title it sent is cleared, and it may create again.
    const created = Object.values(service.model.projects).find((project) => project.title === 'Restarted')
    await waitForSelected(page, 'select-project', created.id)
    await page.click('[data-testid="create-project-plus"]')
    await page.waitForFunction(() => document.querySelector('[data-testid="create-project-title"]')?.value === '', null, waitLimit)
    await page.fill('[data-testid="create-project-title"]', 'Again')
    await page.locator('[data-testid="create-project-create"]:not([disabled])').waitFor(waitLimit)

    await page.waitForFunction(() => window.toastsSeen.includes('A new project has been created'), null, waitLimit)
    const marker = await host.request('toast info marker')
    assert.equal(marker, '')
    await page.waitForFunction(() => window.toastsSeen.includes('marker'), null, waitLimit)
    assert.deepEqual(
      await page.evaluate(() => window.toastsSeen.filter((message) => message === 'A new project has been created')),
      ['A new project has been created'],
    )

    // Both pages (this one and the editor's own) said what they handled: the
    // bridge keeps nothing more for them.
    await waitForKept(host, ({ messages }) => messages === 0)
    assert.deepEqual(page.errors, [])
  })
})

describe('the cloud view when the service refuses the stored token', () => {
  let service
  let editor

  before(async () => {
    service = await startService()
    service.refuseToken(401)
    editor = await openEditor(service.baseUrl, vocalsSelectedBlob(service))
  })

  after(() => cleanUp(closing(editor), closing(service)))

  test('warns that the instance is read-only and shows the description read-only', async () => {
    const { page } = editor
    const [me] = await service.waitFor('GET', '/api/v1/me')
    assert.equal(me.headers.authorization, `Bearer ${token}`)

    // The refusal signs the instance out, which forgets the stored token.
    const settings = path.join(editor.home, '.Veltrix', 'Veltrix.ini')
    const deadline = Date.now() + 30000
    while (!/name="userToken" val=""/.test(fs.readFileSync(settings, 'utf8'))) {
      if (Date.now() > deadline) assert.fail('the stored token was not forgotten')
      await new Promise((resolve) => setTimeout(resolve, 100))
    }

    await page.waitForFunction(
      () => window.storeForTests().status.logged === false && window.storeForTests().status.fromAnotherAccount === true,
      null,
      waitLimit,
    )
    await page.locator('[data-alert="warning"]').waitFor(waitLimit)
    assert.deepEqual(await alertsShown(page), [
      { type: 'warning', text: 'You are not logged in. This instance is in read-only mode.' },
    ])

    // The restored track stays shown, read-only.
    await waitForShownPicture(page, 'i-first')
    await page.locator('[data-testid="cloud-description-readonly"]').waitFor(waitLimit)
    assert.equal(await page.locator('[data-testid="cloud-description-readonly"]').textContent(), 'First: the desk')
    assert.equal(await page.locator('[data-testid="cloud-description"]').count(), 0, 'no editable box')
    assert.equal(await page.locator('[data-testid="select-track"]').isDisabled(), true)
    assert.equal(await page.locator('[data-testid="create-track-plus"]').count(), 0)
    assert.deepEqual(await hostSelection(editor.host), {
      mode: 1,
      selectedProjectId: 'p-album',
      selectedVersionId: 'v-final',
      selectedTrackId: 't-vocals',
    })
    assert.deepEqual(page.errors, [])
  })
})

describe('the cloud view when the service cannot be reached', () => {
  let editor

  before(async () => {
    editor = await openEditor(`http://127.0.0.1:${await closedPort()}`, stateBlob({ mode: 1 }))
  })

  after(() => cleanUp(closing(editor)))

  test('shows the connection error alert', async () => {
    const { page } = editor
    await page.locator('[data-alert="error"]').waitFor(waitLimit)
    assert.deepEqual(await alertsShown(page), [
      { type: 'error', text: "Can't connect to Veltrix. Please check your Internet connection." },
    ])
    assert.equal(await page.evaluate(() => window.storeForTests().status.internet), false)
  })
})
