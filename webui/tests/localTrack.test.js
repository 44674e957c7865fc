import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import LocalTrack from '../src/components/local/LocalTrack.vue'
import { mountWithStore } from './support/mountWithStore.js'

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

let wrapper
let store

function mountTrack({ parameters = {}, status = {} } = {}) {
  ;({ wrapper, store } = mountWithStore(LocalTrack, {
    state: { parameters, status },
    prepare(store) {
      vi.spyOn(store, 'updatedLocalChannelTitle')
      vi.spyOn(store, 'connectSocket')
    },
  }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const field = () => byTestId('local-track-title').element
const titleCalls = () => fakePlugin.calls.filter((call) => call.name === 'setLocalTrackTitle').map((call) => call.params[0])
const channelTitles = () => store.updatedLocalChannelTitle.mock.calls.map((call) => call[0])

async function type(text) {
  await byTestId('local-track-title').setValue(text)
}

async function pluginSendsTitle(title) {
  store.parameters = { ...store.parameters, localTrackTitle: title }
  await nextTick()
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('track title', () => {
  it.each([
    ['an empty title', { localTrackTitle: '' }, 'Track'],
    ['no title', {}, 'Track'],
    ['a title', { localTrackTitle: 'Drums' }, 'Drums'],
  ])('starts from %s and sends nothing until the field changes', async (_, parameters, shown) => {
    vi.useFakeTimers()
    mountTrack({ parameters })
    expect(field().value).toBe(shown)
    await vi.advanceTimersByTimeAsync(5000)
    expect(titleCalls()).toEqual([])
    expect(channelTitles()).toEqual([])
  })

  it('sends a typed title once, 1000 ms after the last change, with the channel update', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: '' } })
    await type('Dr')
    await vi.advanceTimersByTimeAsync(600)
    await type('Drums')
    await vi.advanceTimersByTimeAsync(999)
    expect(titleCalls()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(titleCalls()).toEqual(['Drums'])
    expect(channelTitles()).toEqual(['Drums'])

    await pluginSendsTitle('Drums')
    await vi.advanceTimersByTimeAsync(5000)
    expect(field().value).toBe('Drums')
    expect(titleCalls()).toEqual(['Drums'])
    expect(channelTitles()).toEqual(['Drums'])
  })

  it.each([
    ['a new title', 'Bass', 'Bass'],
    ['an empty title', '', 'Track'],
  ])('takes %s from the plug-in, tells the channel at once and sends it back after 1000 ms', async (_, incoming, shown) => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Drums' } })
    await pluginSendsTitle(incoming)
    expect(field().value).toBe(shown)
    expect(channelTitles()).toEqual([shown])
    expect(titleCalls()).toEqual([])
    await vi.advanceTimersByTimeAsync(1000)
    expect(titleCalls()).toEqual([shown])
    expect(channelTitles()).toEqual([shown, shown])
  })

  it('takes a second title from the plug-in within the wait and sends back only that one', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Drums' } })
    await pluginSendsTitle('Bass')
    await vi.advanceTimersByTimeAsync(400)
    await pluginSendsTitle('Keys')
    expect(field().value).toBe('Keys')
    await vi.advanceTimersByTimeAsync(5000)
    expect(field().value).toBe('Keys')
    expect(titleCalls()).toEqual(['Keys'])
    expect(channelTitles()).toEqual(['Bass', 'Keys', 'Keys'])
  })

  it('keeps typed text when the plug-in reports an older title while the save is pending', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Dru' } })
    await type('Drums')
    await pluginSendsTitle('Dr')
    expect(field().value).toBe('Drums')
    await vi.advanceTimersByTimeAsync(1000)
    expect(titleCalls()).toEqual(['Drums'])
    expect(channelTitles()).toEqual(['Drums'])
  })

  it('drops a pending save when the row goes away', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Drums' } })
    await type('Drums 2')
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(5000)
    expect(titleCalls()).toEqual([])
    expect(channelTitles()).toEqual([])
  })
})

describe('refresh', () => {
  it.each([['local-track-refresh'], ['local-track-status']])(
    '%s sends "Drums_" and, 100 ms later, "Drums" and connects the socket',
    async (button) => {
      vi.useFakeTimers()
      mountTrack({ parameters: { localTrackTitle: 'Drums' } })
      await byTestId(button).trigger('click')
      expect(titleCalls()).toEqual(['Drums_'])
      await vi.advanceTimersByTimeAsync(99)
      expect(titleCalls()).toEqual(['Drums_'])
      expect(store.connectSocket).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(1)
      expect(titleCalls()).toEqual(['Drums_', 'Drums'])
      expect(store.connectSocket).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(5000)
      expect(titleCalls()).toEqual(['Drums_', 'Drums'])
      expect(field().value).toBe('Drums')
    },
  )

  it('does not take its own temporary title back into the field', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Drums' } })
    await byTestId('local-track-refresh').trigger('click')
    await pluginSendsTitle('Drums_')
    expect(field().value).toBe('Drums')
    await vi.advanceTimersByTimeAsync(100)
    await pluginSendsTitle('Drums')
    await vi.advanceTimersByTimeAsync(5000)
    expect(titleCalls()).toEqual(['Drums_', 'Drums'])
    expect(field().value).toBe('Drums')
    expect(channelTitles()).toEqual([])
  })

  it('gives the plug-in its title back when the row goes away between the two sends', async () => {
    vi.useFakeTimers()
    mountTrack({ parameters: { localTrackTitle: 'Drums' } })
    await byTestId('local-track-refresh').trigger('click')
    await vi.advanceTimersByTimeAsync(50)
    wrapper.unmount()
    wrapper = undefined
    expect(titleCalls()).toEqual(['Drums_', 'Drums'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(titleCalls()).toEqual(['Drums_', 'Drums'])
    expect(store.connectSocket).not.toHaveBeenCalled()
  })
})

describe('status button', () => {
  it.each([
    [false, false, 'Local network: not connected, Internet sync: not connected'],
    [true, false, 'Local network: connected, Internet sync: not connected'],
    [false, true, 'Local network: not connected, Internet sync: connected'],
    [true, true, 'Local network: connected, Internet sync: connected'],
  ])('LAN %s, websocket %s: %s', async (lan, online, text) => {
    mountTrack({ status: { localLanConnected: lan } })
    store.socketConnected = online
    store.localChannel = online ? {} : null
    await nextTick()
    const button = byTestId('local-track-status')
    expect(button.attributes('aria-label')).toBe(text)
    expect(button.element.parentElement.getAttribute('data-tip')).toBe(text)
    const colour = (connected) => (connected ? 'text-success' : 'text-error')
    expect(byTestId('local-status-lan').classes()).toContain(colour(lan))
    expect(byTestId('local-status-online').classes()).toContain(colour(online))
  })
})

describe('adding pictures from disk', () => {
  const png = (name, bytes) => new File([new Uint8Array(bytes)], name, { type: 'image/png' })

  // Gives the hidden picker a selection, as the browser does when its dialog closes,
  // and records whether the page clears it.
  function pick(files) {
    const input = byTestId('local-file-input').element
    const selection = { cleared: false }
    Object.defineProperty(input, 'files', { configurable: true, get: () => (selection.cleared ? [] : files) })
    Object.defineProperty(input, 'value', {
      configurable: true,
      get: () => (selection.cleared ? '' : 'C:\\fakepath\\picked'),
      set: (value) => {
        if (value === '') selection.cleared = true
      },
    })
    input.dispatchEvent(new Event('change'))
    return selection
  }

  const added = () => fakePlugin.calls.filter((call) => call.name === 'addLocalPicture').map((call) => call.params)

  it('offers PNG and JPEG files, several at once, through the button', async () => {
    mountTrack()
    const input = byTestId('local-file-input')
    expect(input.attributes('accept')).toBe('image/png, image/jpeg')
    expect(input.attributes('multiple')).toBeDefined()
    const click = vi.fn()
    input.element.addEventListener('click', click)
    await byTestId('local-add-pictures').trigger('click')
    expect(click).toHaveBeenCalledTimes(1)
    expect(byTestId('local-add-pictures').text()).toBe('Add picture(s) from disk')
    expect(byTestId('local-add-pictures').element.textContent).toBe(' Add picture(s) from disk ')
  })

  it('adds three files in the picker\'s order under three different ids, then clears the selection', async () => {
    mountTrack()
    const selection = pick([png('a.png', [1]), png('b.png', [2, 2]), png('c.png', [3, 3, 3])])
    await vi.waitFor(() => expect(selection.cleared).toBe(true))
    const calls = added()
    expect(calls.map(([, dataUrl]) => dataUrl)).toEqual([
      'data:image/png;base64,AQ==',
      'data:image/png;base64,AgI=',
      'data:image/png;base64,AwMD',
    ])
    const ids = calls.map(([id]) => id)
    ids.forEach((id) => expect(id).toMatch(UUID))
    expect(new Set(ids).size).toBe(3)
  })

  it('stops at a file it cannot read and keeps the selection', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    mountTrack()
    const selection = pick([png('a.png', [1]), { name: 'gone.png' }, png('c.png', [3])])
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled())
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(added().map(([, dataUrl]) => dataUrl)).toEqual(['data:image/png;base64,AQ=='])
    expect(selection.cleared).toBe(false)
  })

  it('reads the next file only after the previous one was read', async () => {
    mountTrack()
    const order = []
    const realRead = FileReader.prototype.readAsDataURL
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (file) {
      order.push(`read ${file.name} after ${added().length} added`)
      return realRead.call(this, file)
    })
    const selection = pick([png('a.png', [1]), png('b.png', [2])])
    await vi.waitFor(() => expect(selection.cleared).toBe(true))
    expect(order).toEqual(['read a.png after 0 added', 'read b.png after 1 added'])
  })
})
