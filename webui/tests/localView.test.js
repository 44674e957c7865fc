import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import Local from '../src/components/local/Local.vue'
import { mountWithStore } from './support/mountWithStore.js'

let wrapper
let store
let socketSteps

function mountLocal({ status = {}, appProperties = {} } = {}) {
  socketSteps = []
  ;({ wrapper, store } = mountWithStore(Local, {
    state: { status, appProperties, parameters: { mode: 2, localTrackTitle: 'Drums' } },
    // The store's own actions run; the spies only record that they were called.
    prepare(store) {
      for (const [action, step] of [['connectSocket', 'connect'], ['disconnectSocket', 'disconnect']]) {
        const original = store[action]
        vi.spyOn(store, action).mockImplementation((...args) => {
          socketSteps.push(step)
          return original(...args)
        })
      }
    },
  }))
}

// What reached the plug-in and the websocket, in order.
const steps = () => [...fakePlugin.callNames(), ...socketSteps]

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('mounting', () => {
  it('shows the track row above the pictures', () => {
    mountLocal()
    const parts = wrapper.findAll('[data-testid="local-track"], [data-testid="local-pictures"]')
    expect(parts.map((part) => part.attributes('data-testid'))).toEqual(['local-track', 'local-pictures'])
  })

  it.each([
    ['signed in', { logged: true }, ['sendLocalPictures', 'connect']],
    ['signed out', { logged: false }, ['sendLocalPictures']],
    ['with no status', {}, ['sendLocalPictures']],
  ])('asks for the pictures 250 ms after mounting and, %s, opens the websocket', async (_, status, expected) => {
    mountLocal({ status })
    await vi.advanceTimersByTimeAsync(249)
    expect(steps()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(steps()).toEqual(expected)
    await vi.advanceTimersByTimeAsync(10000)
    expect(steps()).toEqual(expected)
  })

  it('closes the websocket when it goes away, and skips its start-up if that was not due yet', async () => {
    mountLocal({ status: { logged: true } })
    await vi.advanceTimersByTimeAsync(100)
    wrapper.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(1000)
    expect(steps()).toEqual(['disconnect'])
  })
})

describe('websocket while mounted', () => {
  it.each([
    ['signing in', { logged: false }, (s) => { s.status = { logged: true } }, ['connect']],
    ['signing out', { logged: true }, (s) => { s.status = { logged: false } }, ['disconnect']],
    ['a status without logged', { logged: true }, (s) => { s.status = {} }, ['disconnect']],
    ['a status that keeps logged', { logged: true }, (s) => { s.status = { logged: true, internet: false } }, []],
  ])('%s', async (_, status, change, expected) => {
    mountLocal({ status })
    await vi.advanceTimersByTimeAsync(250)
    socketSteps.length = 0
    change(store)
    await nextTick()
    expect(socketSteps).toEqual(expected)
  })

  it.each([
    ['a new token', { userToken: '' }, { userToken: 'jwt' }, ['connect']],
    ['another token', { userToken: 'jwt' }, { userToken: 'jwt2' }, ['connect']],
    ['an emptied token', { userToken: 'jwt' }, { userToken: '' }, ['disconnect']],
    ['a removed token', { userToken: 'jwt' }, {}, ['disconnect']],
    ['settings with the same token', { userToken: 'jwt' }, { userToken: 'jwt', resize: '1' }, []],
  ])('%s', async (_, before, after, expected) => {
    mountLocal({ appProperties: before })
    await vi.advanceTimersByTimeAsync(250)
    socketSteps.length = 0
    store.appProperties = after
    await nextTick()
    expect(socketSteps).toEqual(expected)
  })
})
