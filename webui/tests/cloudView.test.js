import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import Cloud from '../src/components/cloud/Cloud.vue'
import Footer from '../src/components/Footer.vue'
import { formatDateTime } from '../src/utils/formatDateTime.js'
import { mountWithStore } from './support/mountWithStore.js'

let wrapper
let store

const SIGNED_IN = { internet: true, logged: true, fromAnotherAccount: false }

// Two projects; p1's version v2 holds track t1 with three pictures out of position order.
function model() {
  return {
    projects: {
      p1: {
        id: 'p1',
        title: 'Album',
        versions: {
          v1: { id: 'v1', title: 'Mix 1', tracks: {} },
          v2: {
            id: 'v2',
            title: 'Mix 2',
            tracks: {
              t1: {
                id: 't1',
                title: 'Drums',
                items: {
                  c: { id: 'c', position: 2, description: 'third', inserted_at: '2024-03-01T10:00:02Z', url: { full: 'https://cdn.example/c.jpg' } },
                  a: { id: 'a', position: 0, description: 'first', inserted_at: '2024-03-01T10:00:00Z' },
                  b: { id: 'b', position: 1 },
                },
              },
              t2: { id: 't2', title: 'Bass', items: {} },
            },
          },
        },
      },
      p0: { id: 'p0', title: 'Single' },
    },
  }
}

const SELECTED = { mode: 1, selectedProjectId: 'p1', selectedVersionId: 'v2', selectedTrackId: 't1' }

function mountView(component, { status = SIGNED_IN, parameters = SELECTED, projectsData = model() } = {}) {
  ;({ wrapper, store } = mountWithStore(component, { state: { status, parameters, projectsData } }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const callsOf = (name) => fakePlugin.calls.filter((call) => call.name === name).map((call) => call.params)
const shownId = () => byTestId('cloud-picture').attributes('data-picture-id')
const counter = () => byTestId('cloud-picture-counter').text()
const optionTexts = (id) => byTestId(id).findAll('option').filter((o) => o.attributes('value') !== '').map((o) => o.text())

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('alerts', () => {
  const NO_INTERNET = "Can't connect to Veltrix. Please check your Internet connection."
  const NOT_LOGGED = 'You are not logged in. This instance is in read-only mode.'
  const OTHER = 'This track was created by another user. This instance is in read-only mode.'

  it.each([
    [{ internet: false, logged: false }, [['error', NO_INTERNET]]],
    [{ internet: false, logged: true }, [['error', NO_INTERNET]]],
    [{ logged: true }, [['error', NO_INTERNET]]],
    [{ internet: false, logged: true, fromAnotherAccount: true }, [['error', NO_INTERNET], ['info', OTHER]]],
    [{ internet: true, logged: false }, [['warning', NOT_LOGGED]]],
    [{ internet: true }, [['warning', NOT_LOGGED]]],
    [{ internet: true, logged: false, fromAnotherAccount: true }, [['warning', NOT_LOGGED]]],
    [{ internet: true, logged: true, fromAnotherAccount: true }, [['info', OTHER]]],
    [{ internet: true, logged: true, fromAnotherAccount: false }, []],
  ])('status %j shows %j', (status, expected) => {
    mountView(Cloud, { status })
    const shown = wrapper.findAll('[data-alert]').map((a) => [a.attributes('data-alert'), a.text()])
    expect(shown).toEqual(expected)
  })
})

describe('selection', () => {
  it('lists the projects in key order, the selected project\'s versions and the selected version\'s tracks', () => {
    mountView(Cloud)
    expect(optionTexts('select-project')).toEqual(['Album', 'Single'])
    expect(optionTexts('select-version')).toEqual(['Mix 1', 'Mix 2'])
    expect(optionTexts('select-track')).toEqual(['Drums', 'Bass'])
    expect(byTestId('select-project').element.value).toBe('p1')
    expect(byTestId('select-version').element.value).toBe('v2')
    expect(byTestId('select-track').element.value).toBe('t1')
  })

  it.each([
    ['a project without versions', { selectedProjectId: 'p0' }, [], []],
    ['no project', { selectedProjectId: '' }, [], []],
    ['an unknown version', { selectedVersionId: 'v9' }, ['Mix 1', 'Mix 2'], []],
  ])('gives empty lists for %s', (_, change, versions, tracks) => {
    mountView(Cloud, { parameters: { ...SELECTED, ...change } })
    expect(optionTexts('select-version')).toEqual(versions)
    expect(optionTexts('select-track')).toEqual(tracks)
  })

  it.each([
    ['select-project', 'p0', 'setSelectedProjectId'],
    ['select-version', 'v1', 'setSelectedVersionId'],
    ['select-track', 't2', 'setSelectedTrackId'],
  ])('choosing in %s sends the id', async (box, value, native) => {
    mountView(Cloud)
    await byTestId(box).setValue(value)
    expect(callsOf(native)).toEqual([[value]])
  })

  it.each([
    ['signed in, project and version selected', SIGNED_IN, SELECTED, true],
    ['no version selected', SIGNED_IN, { ...SELECTED, selectedVersionId: '' }, false],
    ['no project selected', SIGNED_IN, { ...SELECTED, selectedProjectId: '' }, false],
    ['signed out', { internet: true, logged: false }, SELECTED, false],
    ['another account', { ...SIGNED_IN, fromAnotherAccount: true }, SELECTED, false],
    ['offline', { ...SIGNED_IN, internet: false }, SELECTED, false],
  ])('track plus button, %s: %s', (_, status, parameters, shown) => {
    mountView(Cloud, { status, parameters })
    expect(byTestId('create-track-plus').exists()).toBe(shown)
    expect(byTestId('create-project-plus').exists()).toBe(true)
    expect(byTestId('select-track').attributes('disabled') === undefined).toBe(status === SIGNED_IN)
  })

  it('hides the track plus button as soon as the version selection is cleared', async () => {
    mountView(Cloud)
    expect(byTestId('create-track-plus').exists()).toBe(true)
    store.parameters = { ...SELECTED, selectedVersionId: '' }
    await nextTick()
    expect(byTestId('create-track-plus').exists()).toBe(false)
  })
})

describe('creating', () => {
  async function openAndType(prefix, text) {
    await byTestId(`${prefix}-plus`).trigger('click')
    await nextTick()
    expect(document.activeElement).toBe(byTestId(`${prefix}-title`).element)
    await byTestId(`${prefix}-title`).setValue(text)
  }

  it.each([
    ['create-project', 'createProject', ' Create project '],
    ['create-track', 'createTrack', 'Create track'],
  ])('%s keeps the button disabled for blanks and sends the title trimmed', async (prefix, native, label) => {
    mountView(Cloud)
    await openAndType(prefix, '   ')
    expect(byTestId(`${prefix}-create`).attributes('disabled')).toBeDefined()
    expect(byTestId(`${prefix}-create`).element.textContent).toBe(label)

    fakePlugin.answer(native, true)
    await byTestId(`${prefix}-title`).setValue('  New one ')
    await byTestId(`${prefix}-create`).trigger('click')
    await vi.waitFor(() => expect(callsOf(native)).toEqual([['New one']]))
    expect(byTestId(`${prefix}-popover`).exists()).toBe(false)
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 10))
    await byTestId(`${prefix}-plus`).trigger('click')
    expect(byTestId(`${prefix}-title`).element.value).toBe('')
  })

  it('keeps the title when the plug-in refuses the project', async () => {
    mountView(Cloud)
    fakePlugin.answer('createProject', false)
    await openAndType('create-project', 'Kept')
    await byTestId('create-project-create').trigger('click')
    await new Promise((resolve) => setTimeout(resolve, 10))
    await flushPromises()
    await byTestId('create-project-plus').trigger('click')
    expect(byTestId('create-project-title').element.value).toBe('Kept')
  })
})

describe('a creation waiting for the plug-in', () => {
  const waitForAnswer = async () => {
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 10))
    await flushPromises()
  }

  // prefix, native, the plug-in's answer, what the user types in the field meanwhile
  // (null: nothing), what the field then holds.
  it.each([
    ['create-project', 'createProject', true, null, ''],
    ['create-project', 'createProject', true, 'Second album', 'Second album'],
    ['create-project', 'createProject', false, null, 'Album 2'],
    ['create-track', 'createTrack', true, null, ''],
    ['create-track', 'createTrack', true, 'Vocals', 'Vocals'],
    ['create-track', 'createTrack', false, 'Vocals', 'Vocals'],
  ])('%s stays disabled while %s waits; answered %s with %j typed meanwhile, the field holds %j', async (prefix, native, answer, typed, expected) => {
    mountView(Cloud)
    await byTestId(`${prefix}-plus`).trigger('click')
    await byTestId(`${prefix}-title`).setValue('Album 2')
    await byTestId(`${prefix}-create`).trigger('click')
    expect(callsOf(native)).toEqual([['Album 2']])

    await byTestId(`${prefix}-plus`).trigger('click')
    if (typed !== null) await byTestId(`${prefix}-title`).setValue(typed)
    expect(byTestId(`${prefix}-create`).attributes('disabled')).toBeDefined()
    await byTestId(`${prefix}-create`).trigger('click')
    expect(callsOf(native)).toEqual([['Album 2']])

    fakePlugin.answerWaiting(native, answer)
    await waitForAnswer()
    if (!byTestId(`${prefix}-popover`).exists()) await byTestId(`${prefix}-plus`).trigger('click')
    expect(byTestId(`${prefix}-title`).element.value).toBe(expected)
    await byTestId(`${prefix}-title`).setValue('Next')
    expect(byTestId(`${prefix}-create`).attributes('disabled')).toBeUndefined()
  })
})

describe('a creation whose pop-over goes away while the plug-in works', () => {
  const waitForAnswer = async () => {
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 10))
    await flushPromises()
  }

  // The cloud view, which the page takes away on a mode change and makes again.
  const Shown = defineComponent({
    props: { shown: { type: Boolean, default: true } },
    setup: (props) => () => (props.shown ? h(Cloud) : null),
  })

  // How the pop-over goes away and comes back: the track's when the instance turns read
  // only for a moment (the connection drops), the project's with the whole view.
  const hideAndShow = {
    'the instance turns read only': async () => {
      store.status = { ...SIGNED_IN, internet: false }
      await nextTick()
      expect(byTestId('create-track-plus').exists()).toBe(false)
      store.status = SIGNED_IN
      await nextTick()
    },
    'the view is made again': async () => {
      await wrapper.setProps({ shown: false })
      expect(byTestId('create-project-plus').exists()).toBe(false)
      await wrapper.setProps({ shown: true })
    },
  }

  // prefix, native, how it goes away, the plug-in's answer (undefined: a call settled
  // without one, as when the page's stream was lost).
  it.each([
    ['create-track', 'createTrack', 'the instance turns read only', true],
    ['create-track', 'createTrack', 'the instance turns read only', false],
    ['create-track', 'createTrack', 'the instance turns read only', undefined],
    ['create-project', 'createProject', 'the view is made again', true],
    ['create-project', 'createProject', 'the view is made again', null],
  ])('%s (%s) sends one call when %s; answered %j, it takes another', async (prefix, native, how, answer) => {
    mountView(Shown)
    await byTestId(`${prefix}-plus`).trigger('click')
    await byTestId(`${prefix}-title`).setValue('Vocals')
    await byTestId(`${prefix}-create`).trigger('click')
    expect(callsOf(native)).toEqual([['Vocals']])

    await hideAndShow[how]()
    await byTestId(`${prefix}-plus`).trigger('click')
    await byTestId(`${prefix}-title`).setValue('Vocals')
    expect(byTestId(`${prefix}-create`).attributes('disabled')).toBeDefined()
    await byTestId(`${prefix}-create`).trigger('click')
    expect(callsOf(native)).toEqual([['Vocals']])

    fakePlugin.answerWaiting(native, answer)
    await waitForAnswer()
    if (!byTestId(`${prefix}-popover`).exists()) await byTestId(`${prefix}-plus`).trigger('click')
    expect(byTestId(`${prefix}-create`).attributes('disabled')).toBeUndefined()
    await byTestId(`${prefix}-create`).trigger('click')
    expect(callsOf(native)).toEqual([['Vocals'], ['Vocals']])
  })

  it('keeps a project and a track waiting at once apart, and each to one call', async () => {
    mountView(Cloud)
    for (const prefix of ['create-project', 'create-track']) {
      await byTestId(`${prefix}-plus`).trigger('click')
      await byTestId(`${prefix}-title`).setValue('New')
      await byTestId(`${prefix}-create`).trigger('click')
    }
    expect([callsOf('createProject'), callsOf('createTrack')]).toEqual([[['New']], [['New']]])
    expect(store.isCreating('createProject') && store.isCreating('createTrack')).toBe(true)
    await expect(store.create('createTrack', 'Again')).resolves.toBe(false)
    expect(callsOf('createTrack')).toEqual([['New']])

    fakePlugin.answerWaiting('createTrack', false)
    await waitForAnswer()
    expect(store.isCreating('createProject')).toBe(true)
    expect(store.isCreating('createTrack')).toBe(false)
  })

  it('ends the wait when the call itself fails', async () => {
    mountView(Cloud)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const failing = vi.spyOn(window.__JUCE__.backend, 'emitEvent').mockImplementationOnce(() => {
      throw new Error('no bridge')
    })
    try {
      await expect(store.create('createTrack', 'Vocals')).resolves.toBe(false)
      expect(store.isCreating('createTrack')).toBe(false)
      expect(error).toHaveBeenCalled()
    } finally {
      failing.mockRestore()
      error.mockRestore()
    }
  })
})

describe('pictures', () => {
  it('shows the items in position order and wraps around with the arrows', async () => {
    mountView(Cloud)
    const seen = [shownId()]
    for (let i = 0; i < 3; i++) {
      await byTestId('cloud-picture-next').trigger('click')
      seen.push(shownId())
    }
    await byTestId('cloud-picture-prev').trigger('click')
    seen.push(shownId())
    expect(seen).toEqual(['a', 'b', 'c', 'a', 'c'])
    expect(counter()).toBe('3 / 3')
  })

  it('stays on a single item with both arrows greyed, counting 1 / 1', async () => {
    const data = model()
    data.projects.p1.versions.v2.tracks.t1.items = { only: { id: 'only', position: 0 } }
    mountView(Cloud, { projectsData: data })
    for (const arrow of ['cloud-picture-next', 'cloud-picture-prev']) {
      expect(byTestId(arrow).classes()).toContain('cursor-default')
      await byTestId(arrow).trigger('click')
      expect(shownId()).toBe('only')
    }
    expect(counter()).toBe('1 / 1')
  })

  it('goes back to the first picture when the count drops below the index', async () => {
    mountView(Cloud)
    await byTestId('cloud-picture-prev').trigger('click')
    expect(shownId()).toBe('c')
    const data = model()
    delete data.projects.p1.versions.v2.tracks.t1.items.c
    store.projectsData = data
    await nextTick()
    await nextTick()
    expect(shownId()).toBe('a')
    expect(counter()).toBe('1 / 2')
  })

  it('shows the time with the raw value as tooltip, and the external icon opens url.full only', async () => {
    mountView(Cloud)
    expect(byTestId('cloud-picture-time').text()).toBe(formatDateTime('2024-03-01T10:00:00Z').trim())
    expect(byTestId('cloud-picture-time').attributes('data-tip')).toBe('2024-03-01T10:00:00Z')
    await byTestId('cloud-open-external').trigger('click')
    expect(callsOf('openToExternal')).toEqual([])
    await byTestId('cloud-picture-prev').trigger('click')
    await byTestId('cloud-open-external').trigger('click')
    await byTestId('cloud-open-fullscreen').trigger('click')
    expect(callsOf('openToExternal')).toEqual([['https://cdn.example/c.jpg']])
    expect(callsOf('openInFullscreen')).toEqual([['c']])
  })

  it.each([
    ['https://cdn.example/c.jpg', true],
    ['http://127.0.0.1:8080/pictures/c.jpg', true],
    ['HTTPS://CDN.EXAMPLE/C.JPG', true],
    ['file:///usr/share/applications/x.desktop', false],
    ['/usr/share/applications/x.desktop', false],
    ['javascript:alert(1)', false],
    ['mailto:someone@example.com', false],
    ['smb://server/share/c.jpg', false],
    ['cdn.example/c.jpg', false],
    ['https://', false],
  ])('the external icon opens %j: %s', async (full, opened) => {
    const data = model()
    data.projects.p1.versions.v2.tracks.t1.items.a.url = { full }
    mountView(Cloud, { projectsData: data })
    await byTestId('cloud-open-external').trigger('click')
    expect(callsOf('openToExternal')).toEqual(opened ? [[full]] : [])
  })

  it('asks for the full-size picture of the shown item when the page lacks it', async () => {
    mountView(Cloud)
    expect(callsOf('downloadPicture')).toEqual([['a']])
  })

  it.each([
    ['signed in as the owner', SIGNED_IN, 'a', 'editable'],
    ['signed out, with a description', { internet: true, logged: false }, 'a', 'readonly'],
    ['signed out, without a description', { internet: true, logged: false }, 'b', 'none'],
    ['signed in from another account', { ...SIGNED_IN, fromAnotherAccount: true }, 'a', 'none'],
  ])('description box %s: %s', async (_, status, id, expected) => {
    mountView(Cloud, { status })
    if (id === 'b') await byTestId('cloud-picture-next').trigger('click')
    expect(byTestId('cloud-description').exists()).toBe(expected === 'editable')
    expect(byTestId('cloud-description-readonly').exists()).toBe(expected === 'readonly')
    if (expected === 'readonly') expect(byTestId('cloud-description-readonly').text()).toBe('first')
    if (expected === 'editable') expect(byTestId('cloud-description').element.value).toBe('first')
  })

  it('saves a typed description to the picture it was typed for, 1000 ms after the last change', async () => {
    vi.useFakeTimers()
    mountView(Cloud)
    await byTestId('cloud-description').setValue('new text for a')
    await vi.advanceTimersByTimeAsync(700)
    await byTestId('cloud-picture-next').trigger('click')
    expect(byTestId('cloud-description').element.value).toBe('')
    await vi.advanceTimersByTimeAsync(299)
    expect(callsOf('editPictureDescription')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(callsOf('editPictureDescription')).toEqual([['a', 'new text for a']])
    await vi.advanceTimersByTimeAsync(5000)
    expect(callsOf('editPictureDescription')).toEqual([['a', 'new text for a']])
  })

  it('asks for the projects 250 ms after mounting', async () => {
    vi.useFakeTimers()
    mountView(Cloud)
    await vi.advanceTimersByTimeAsync(249)
    expect(callsOf('sendProjects')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(callsOf('sendProjects')).toEqual([[]])
  })
})

describe('footer sync text', () => {
  it.each([
    ['no lastSync', {}, '\u00a0\u00a0Last updated: n/a'],
    ['an empty lastSync', { lastSync: '' }, '\u00a0\u00a0Last updated: n/a'],
    ['a lastSync', { lastSync: '2024-03-01T10:00:00Z' }, `\u00a0\u00a0Last updated: ${formatDateTime('2024-03-01T10:00:00Z')}`],
  ])('with %s reads the time or n/a', (_, status, text) => {
    mountView(Footer, { status })
    expect(byTestId('footer-sync').element.textContent).toBe(text)
    expect(byTestId('footer-sync').attributes('data-tip')).toBe('Click to sync')
  })

  it('asks for a sync on a click and is absent in local mode', async () => {
    mountView(Footer)
    await byTestId('footer-sync').trigger('click')
    expect(callsOf('syncProjects')).toEqual([[]])
    wrapper.unmount()
    mountView(Footer, { parameters: { mode: 2 } })
    expect(byTestId('footer-sync').exists()).toBe(false)
  })
})
