import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import LocalPictures from '../src/components/local/LocalPictures.vue'
import { formatDateTime } from '../src/utils/formatDateTime.js'
import { pressKey } from './support/pressKey.js'
import { mountWithStore } from './support/mountWithStore.js'

const SMALL = 'data:image/jpeg;base64,c21hbGw='
const FULL = 'data:image/jpeg;base64,ZnVsbA=='

let wrapper
let store

// Three pictures whose document order differs from their positions.
function threePictures() {
  return {
    c: { id: 'c', position: 2, description: 'third', inserted_at: '2024-03-01T10:00:02Z', type: 'jpeg' },
    a: { id: 'a', position: 0, description: 'first', inserted_at: '2024-03-01T10:00:00Z', type: 'jpeg', local_path: '/home/u/Veltrix/a.jpeg' },
    b: { id: 'b', position: 1, inserted_at: '2024-03-01T10:00:01Z', type: 'png' },
  }
}

function mountPictures(localPicturesData = threePictures(), { cachedPictures = {}, cachedPicturesHD = {} } = {}) {
  ;({ wrapper, store } = mountWithStore(LocalPictures, { state: { localPicturesData, cachedPictures, cachedPicturesHD } }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const click = (id) => byTestId(id).trigger('click')
const counter = () => byTestId('local-picture-counter').text()
const shownId = () => byTestId('local-picture').attributes('data-picture-id')
const box = () => byTestId('local-description')
const callsOf = (name) => fakePlugin.calls.filter((call) => call.name === name).map((call) => call.params)

async function setPictures(data) {
  store.localPicturesData = data
  await nextTick()
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('list and navigation', () => {
  it('shows the pictures in the order of their positions, starting with the first', () => {
    mountPictures()
    expect(shownId()).toBe('a')
    expect(counter()).toBe('1 / 3')
  })

  it.each([
    ['an empty record', {}],
    ['no document', null],
  ])('shows an empty area for %s', (_, data) => {
    mountPictures(data)
    expect(byTestId('local-picture').exists()).toBe(false)
    expect(box().exists()).toBe(false)
    expect(byTestId('local-picture-counter').exists()).toBe(false)
  })

  it('walks through the pictures with the arrows, wrapping around at both ends', async () => {
    mountPictures()
    const seen = []
    for (const button of ['local-picture-next', 'local-picture-next', 'local-picture-next', 'local-picture-prev', 'local-picture-prev']) {
      await click(button)
      seen.push(`${shownId()} ${counter()}`)
    }
    expect(seen).toEqual(['b 2 / 3', 'c 3 / 3', 'a 1 / 3', 'c 3 / 3', 'b 2 / 3'])
  })

  it('turns the pictures with the arrow keys anywhere but in text entry', async () => {
    mountPictures()
    const titleField = document.createElement('input')
    document.body.appendChild(titleField)
    await pressKey('ArrowLeft')
    expect(shownId()).toBe('c')
    await pressKey('ArrowRight')
    await pressKey('ArrowRight')
    expect(shownId()).toBe('b')
    await pressKey('ArrowRight', box().element)
    await pressKey('ArrowLeft', titleField)
    await pressKey('ArrowUp')
    expect(shownId()).toBe('b')
  })

  it('stops listening to the page\'s keys when it goes away', () => {
    const added = vi.spyOn(document, 'addEventListener')
    const removed = vi.spyOn(document, 'removeEventListener')
    mountPictures()
    const listener = added.mock.calls.find(([type]) => type === 'keydown')[1]
    wrapper.unmount()
    wrapper = undefined
    expect(removed.mock.calls).toContainEqual(['keydown', listener])
  })

  it.each([
    ['the last shown, one removed', 2, ['a', 'b'], '1 / 2', 'a'],
    ['the middle shown, one removed', 1, ['a', 'b'], '2 / 2', 'b'],
    ['the last shown, one added', 2, ['a', 'b', 'c', 'd'], '3 / 4', 'c'],
  ])('keeps or resets the index when the count changes: %s', async (_, steps, ids, expectedCounter, expectedId) => {
    mountPictures()
    for (let i = 0; i < steps; i++) await click('local-picture-next')
    await setPictures(Object.fromEntries(ids.map((id, position) => [id, { id, position }])))
    expect(counter()).toBe(expectedCounter)
    expect(shownId()).toBe(expectedId)
  })

  it('empties the area when the last picture goes, and starts at the first when pictures come back', async () => {
    mountPictures()
    await click('local-picture-next')
    await setPictures({})
    expect(byTestId('local-picture').exists()).toBe(false)
    await setPictures(threePictures())
    expect(counter()).toBe('1 / 3')
  })
})

describe('picture element', () => {
  it.each([
    ['the full-size picture when present', { a: SMALL }, { a: FULL }, FULL],
    ['the downscaled picture otherwise', { a: SMALL }, {}, SMALL],
  ])('shows %s', (_, cachedPictures, cachedPicturesHD, expected) => {
    mountPictures(threePictures(), { cachedPictures, cachedPicturesHD })
    expect(byTestId('local-picture').element.style.backgroundImage).toBe(`url("${expected}")`)
  })

  it('opens the shown picture in full screen on a double-click and never asks for a download', async () => {
    mountPictures(threePictures(), { cachedPictures: { a: SMALL, b: SMALL } })
    await click('local-picture-next')
    await byTestId('local-picture').trigger('dblclick')
    expect(callsOf('openInFullscreen')).toEqual([['b']])
    expect(callsOf('downloadPicture')).toEqual([])
  })
})

describe('description', () => {
  it('takes the shown picture\'s description without sending anything', async () => {
    vi.useFakeTimers()
    mountPictures()
    expect(box().element.value).toBe('first')
    expect(box().attributes('placeholder')).toBe('Picture description, comment...')
    await click('local-picture-next')
    expect(box().element.value).toBe('')
    await setPictures({ ...threePictures(), b: { id: 'b', position: 1, description: 'new from the phone' } })
    expect(box().element.value).toBe('new from the phone')
    await vi.advanceTimersByTimeAsync(5000)
    expect(callsOf('editLocalDescription')).toEqual([])
  })

  it('saves typed text 1000 ms after the last change; an emptied box clears the description', async () => {
    vi.useFakeTimers()
    mountPictures()
    await box().setValue('firs')
    await vi.advanceTimersByTimeAsync(700)
    await box().setValue('')
    await vi.advanceTimersByTimeAsync(999)
    expect(callsOf('editLocalDescription')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(callsOf('editLocalDescription')).toEqual([['a', '']])
  })

  it('saves text typed for picture A to A after switching to B, leaving B alone', async () => {
    vi.useFakeTimers()
    mountPictures()
    await box().setValue('cabling of A')
    await vi.advanceTimersByTimeAsync(500)
    await click('local-picture-next')
    expect(box().element.value).toBe('')
    await box().setValue('settings of B')
    await vi.advanceTimersByTimeAsync(500)
    expect(callsOf('editLocalDescription')).toEqual([['a', 'cabling of A']])
    await vi.advanceTimersByTimeAsync(500)
    expect(callsOf('editLocalDescription')).toEqual([['a', 'cabling of A'], ['b', 'settings of B']])
  })

  it('keeps the typing when new data for the same picture arrives before the save', async () => {
    vi.useFakeTimers()
    mountPictures()
    await box().setValue('first, edited')
    await setPictures({ ...threePictures(), a: { ...threePictures().a, description: 'first, edi' } })
    expect(box().element.value).toBe('first, edited')
    await vi.advanceTimersByTimeAsync(1000)
    expect(callsOf('editLocalDescription')).toEqual([['a', 'first, edited']])
  })

  it('still sends a pending save after the view has gone', async () => {
    vi.useFakeTimers()
    mountPictures()
    await box().setValue('last words')
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(1000)
    expect(callsOf('editLocalDescription')).toEqual([['a', 'last words']])
  })
})

describe('actions', () => {
  it('shows the time with the raw inserted_at as tooltip, and no tooltip without one', async () => {
    mountPictures({ a: { id: 'a', position: 0, inserted_at: '2024-03-01T10:00:00Z' }, b: { id: 'b', position: 1 } })
    expect(byTestId('local-picture-time').text()).toBe(formatDateTime('2024-03-01T10:00:00Z'))
    expect(byTestId('local-picture-time').attributes('data-tip')).toBe('2024-03-01T10:00:00Z')
    await click('local-picture-next')
    expect(byTestId('local-picture-time').attributes('data-tip')).toBeUndefined()
  })

  it('opens the shown picture in full screen', async () => {
    mountPictures()
    await click('local-picture-next')
    await click('local-open-fullscreen')
    expect(callsOf('openInFullscreen')).toEqual([['b']])
  })

  it('opens the saved file only for a picture that has one', async () => {
    mountPictures()
    await click('local-open-browser')
    expect(callsOf('openToExternal')).toEqual([['file:///home/u/Veltrix/a.jpeg']])
    await click('local-picture-next')
    expect(byTestId('local-open-browser').exists()).toBe(false)
  })
})

describe('ordering', () => {
  it('labels the buttons with a leading no-break space and a trailing space', () => {
    mountPictures()
    expect(byTestId('local-move-up').element.textContent).toBe('\u00a0Move up ')
    expect(byTestId('local-move-down').element.textContent).toBe('\u00a0Move down ')
  })

  it.each([
    // shown index, move up active, move down active
    [0, false, true],
    [1, true, true],
    [2, true, false],
  ])('with index %s: move up active %s, move down active %s', async (steps, up, down) => {
    mountPictures()
    for (let i = 0; i < steps; i++) await click('local-picture-next')
    const look = (active) => (active ? 'cursor-pointer' : 'text-base-content/40')
    expect(byTestId('local-move-up').classes()).toContain(look(up))
    expect(byTestId('local-move-down').classes()).toContain(look(down))
  })

  it.each([
    ['move up on the first picture', 0, 'local-move-up', [], 'a'],
    ['move down on the last picture', 2, 'local-move-down', [], 'c'],
    ['move down on the middle picture', 1, 'local-move-down', [['b', 2]], 'c'],
    ['move up on the middle picture', 1, 'local-move-up', [['b', 0]], 'a'],
    ['move up on the last picture', 2, 'local-move-up', [['c', 1]], 'b'],
  ])('%s', async (_, steps, button, expectedCalls, expectedShown) => {
    mountPictures()
    for (let i = 0; i < steps; i++) await click('local-picture-next')
    await click(button)
    expect(callsOf('moveLocalPictureToPosition')).toEqual(expectedCalls)
    expect(shownId()).toBe(expectedShown)
  })

  it('keeps showing the moved picture once the plug-in sends the renumbered list', async () => {
    mountPictures()
    await click('local-picture-next')
    await click('local-move-down')
    await setPictures({
      a: { id: 'a', position: 0 },
      c: { id: 'c', position: 1 },
      b: { id: 'b', position: 2 },
    })
    expect(shownId()).toBe('b')
    expect(counter()).toBe('3 / 3')
  })
})

describe('deleting', () => {
  const dialog = () => byTestId('delete-dialog')

  it('asks first, with the heading, the question and the two buttons', async () => {
    mountPictures()
    expect(dialog().exists()).toBe(false)
    await click('local-delete')
    expect(dialog().find('h3').text()).toBe('Delete picture')
    expect(dialog().find('p').text()).toBe('Are you sure you want to delete this picture?')
    expect(byTestId('delete-dialog-cancel').text()).toBe('Cancel')
    expect(byTestId('delete-dialog-confirm').text()).toBe('Delete')
    expect(byTestId('delete-dialog-confirm').classes()).toContain('btn-error')
  })

  it.each([['delete-dialog-cancel'], ['delete-dialog-backdrop']])('%s closes without deleting', async (target) => {
    mountPictures()
    await click('local-delete')
    await click(target)
    expect(dialog().exists()).toBe(false)
    expect(callsOf('deleteLocalPicture')).toEqual([])
  })

  it('"Delete" closes and deletes the shown picture', async () => {
    mountPictures()
    await click('local-picture-next')
    await click('local-delete')
    await click('delete-dialog-confirm')
    expect(dialog().exists()).toBe(false)
    expect(callsOf('deleteLocalPicture')).toEqual([['b']])
  })

  it('deletes the picture it was opened for when the list changes meanwhile', async () => {
    mountPictures()
    await click('local-picture-next')
    await click('local-delete')
    await pressKey('ArrowRight')
    await setPictures({ n: { id: 'n', position: 0 }, ...Object.fromEntries(
      Object.values(threePictures()).map((p) => [p.id, { ...p, position: p.position + 1 }]),
    ) })
    expect(shownId()).toBe('a')
    await click('delete-dialog-confirm')
    expect(callsOf('deleteLocalPicture')).toEqual([['b']])
  })

  it('deletes nothing when its picture is gone by the time "Delete" is pressed', async () => {
    mountPictures()
    await click('local-delete')
    const { b, c } = threePictures()
    await setPictures({ b: { ...b, position: 0 }, c: { ...c, position: 1 } })
    await click('delete-dialog-confirm')
    expect(callsOf('deleteLocalPicture')).toEqual([])
  })
})
