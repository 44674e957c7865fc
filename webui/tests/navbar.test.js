import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import Navbar from '../src/components/Navbar.vue'
import { mountWithStore } from './support/mountWithStore.js'

let wrapper
let store

function mountNavbar({ status = {}, parameters = {}, cachedPictures = {} } = {}) {
  ;({ wrapper, store } = mountWithStore(Navbar, { state: { status, parameters, cachedPictures } }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const callsOf = (name) => fakePlugin.calls.filter((call) => call.name === name).map((call) => call.params)

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('brand', () => {
  it('shows the logo and the name, and opens the maker\'s web site', async () => {
    mountNavbar()
    expect(byTestId('navbar-logo').exists()).toBe(true)
    expect(byTestId('navbar-brand').text()).toBe('Veltrix')
    await byTestId('navbar-brand').trigger('click')
    expect(fakePlugin.calls).toEqual([{ name: 'openToExternal', params: ['https://www.veltrix.example'] }])
  })
})

describe('account corner', () => {
  const thirtyFive = `${'m'.repeat(20)}@studio.example`

  it.each([
    ['a short e-mail', 'me@studio.example', 'me@studio.example'],
    ['an e-mail of exactly 35 characters', thirtyFive, thirtyFive],
    ['an e-mail of 36 characters', `${thirtyFive}x`, `${thirtyFive}...`],
    ['a long e-mail', `${thirtyFive}${'y'.repeat(20)}`, `${thirtyFive}...`],
    ['no e-mail', undefined, ''],
  ])('shows %s as %j', (_, email, shown) => {
    expect(thirtyFive).toHaveLength(35)
    mountNavbar({ status: { logged: true, userEmail: email } })
    expect(byTestId('account-email').text()).toBe(shown)
    expect(byTestId('login-button').exists()).toBe(false)
  })

  it('offers " login " while signed out, which opens the sign-in dialog', async () => {
    mountNavbar({ status: { logged: false, userEmail: 'me@studio.example' } })
    expect(byTestId('account-menu').exists()).toBe(false)
    expect(byTestId('login-button').element.textContent).toBe('\u00a0login ')
    await byTestId('login-button').trigger('click')
    expect(store.showLoginPopup).toBe(true)
    await byTestId('login-button').trigger('click')
    expect(store.showLoginPopup).toBe(false)
    expect(fakePlugin.calls).toEqual([])
  })

  it('signs out from the menu, and turns into the login button when the plug-in reports it', async () => {
    mountNavbar({ status: { logged: true, userEmail: 'me@studio.example' } })
    expect(byTestId('logout').text()).toBe('Logout')
    await byTestId('logout').trigger('click')
    expect(fakePlugin.calls).toEqual([{ name: 'logout', params: [] }])

    store.status = { logged: false }
    await nextTick()
    expect(byTestId('login-button').exists()).toBe(true)
    expect(byTestId('account-menu').exists()).toBe(false)
  })
})

describe('mode switch', () => {
  const signedIn = { logged: true }

  it.each([
    ['on in account mode', 1, true],
    ['off in local mode', 2, false],
  ])('is %s', (_, mode, on) => {
    mountNavbar({ status: signedIn, parameters: { mode } })
    expect(byTestId('mode-switch').element.checked).toBe(on)
    expect(byTestId('mode-label-local').classes('text-gray-500')).toBe(mode !== 2)
    expect(byTestId('mode-label-cloud').classes('text-gray-500')).toBe(mode !== 1)
  })

  it.each([
    ['account mode, switched off', 1, false, [[2]]],
    ['local mode, switched on', 2, true, [[1]]],
    ['account mode, switch left on', 1, true, []],
    ['local mode, switch left off', 2, false, []],
  ])('in %s asks for %j', async (_, mode, checked, calls) => {
    mountNavbar({ status: signedIn, parameters: { mode } })
    await byTestId('mode-switch').setValue(checked)
    expect(callsOf('toggleMode')).toEqual(calls)
    expect(fakePlugin.callNames().filter((name) => name !== 'toggleMode')).toEqual([])
  })

  it('keeps showing the reported mode until the plug-in reports another one', async () => {
    mountNavbar({ status: signedIn, parameters: { mode: 1 } })
    await byTestId('mode-switch').setValue(false)
    expect(callsOf('toggleMode')).toEqual([[2]])
    expect(byTestId('mode-switch').element.checked).toBe(true)

    store.parameters = { mode: 2 }
    await nextTick()
    expect(byTestId('mode-switch').element.checked).toBe(false)
  })

  it.each([
    ['signed out in local mode', { logged: false }, { mode: 2 }, {}],
    ['in local mode with a picture', { logged: true }, { mode: 2 }, { p1: 'data:image/jpeg;base64,AA==' }],
    ['for another account', { logged: true, fromAnotherAccount: true }, { mode: 1 }, {}],
  ])('is disabled %s', (_, status, parameters, cachedPictures) => {
    mountNavbar({ status, parameters, cachedPictures })
    expect(byTestId('mode-switch').element.disabled).toBe(true)
  })

  it('is enabled while the mode may change', () => {
    mountNavbar({ status: { logged: false }, parameters: { mode: 1 } })
    expect(byTestId('mode-switch').element.disabled).toBe(false)
  })
})

describe('settings button', () => {
  it('opens and closes the settings dialog', async () => {
    mountNavbar()
    expect(byTestId('settings-dialog').classes('modal-open')).toBe(false)
    await byTestId('settings-button').trigger('click')
    expect(store.showSettingsPopup).toBe(true)
    expect(byTestId('settings-dialog').classes('modal-open')).toBe(true)
    await byTestId('settings-close').trigger('click')
    expect(store.showSettingsPopup).toBe(false)
    expect(byTestId('settings-dialog').classes('modal-open')).toBe(false)
  })
})
