import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import LoginPopup from '../src/components/LoginPopup.vue'
import { authenticationApi } from '../src/services/authenticationApi.js'
import { PageWebService, until } from './support/pageWebService.js'
import { mountWithStore } from './support/mountWithStore.js'

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

let service
let wrapper
let store
let validated

function mountPopup() {
  ;({ wrapper, store } = mountWithStore(LoginPopup, { state: { appProperties: { baseUrl: service.baseUrl } } }))
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const generated = () => service.requestsTo('/qrtoken/generate')
const validations = () => service.requestsTo('/qrtoken/validated')
const signIns = () => fakePlugin.calls.filter((call) => call.name === 'loginWithToken').map((call) => call.params)

async function open() {
  store.toggleLoginPopup()
  await nextTick()
}

async function close() {
  store.toggleLoginPopup()
  await nextTick()
}

// Opens the dialog and waits until the code reply for this opening is shown.
async function openWithCode() {
  const before = generated().length
  await open()
  await until(() => generated().length === before + 1 && byTestId('login-code').exists())
  await nextTick()
}

beforeEach(async () => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  // Counts the validation requests the page starts, whether or not they have reached
  // the service yet.
  validated = vi.spyOn(authenticationApi, 'validated')
  fakePlugin.reset()
  service = await new PageWebService().start()
  service.reply('/qrtoken/generate', (body) => ({ qrcode: 'iVBORw0KGgo=', token: `code-${body.request_id.slice(0, 4)}` }))
  service.reply('/qrtoken/validated', {})
})

afterEach(async () => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  await service.stop()
})

describe('sign-in dialog', { timeout: 30000 }, () => {
  it('asks for a code with a new request id and shows the QR picture and the code', async () => {
    mountPopup()
    expect(byTestId('login-dialog').classes('modal-open')).toBe(false)
    expect(generated()).toEqual([])

    await openWithCode()
    expect(byTestId('login-dialog').classes('modal-open')).toBe(true)
    const [request] = generated()
    expect(request.method).toBe('POST')
    expect(request.contentType).toBe('application/json')
    expect(Object.keys(request.body)).toEqual(['request_id'])
    expect(request.body.request_id).toMatch(UUID_V4)
    expect(byTestId('login-qrcode').attributes('src')).toBe('data:image/png;base64,iVBORw0KGgo=')
    expect(byTestId('login-code').text()).toBe(`code-${request.body.request_id.slice(0, 4)}`)
    expect(wrapper.text()).toContain('Authentication')
    expect(wrapper.text()).toContain('Flash the QR code with the mobile app.')
    expect(wrapper.text()).toContain('Use this code on the desktop or mobile app.')
  })

  it('draws a different request id for each opening', async () => {
    mountPopup()
    await openWithCode()
    await close()
    await openWithCode()
    const ids = generated().map((request) => request.body.request_id)
    expect(ids).toHaveLength(2)
    expect(ids[0]).not.toBe(ids[1])
    ids.forEach((id) => expect(id).toMatch(UUID_V4))
  })

  it('polls every 2000 ms with the request id and the code while no user token comes back', async () => {
    mountPopup()
    await openWithCode()
    const { request_id: requestId } = generated()[0].body
    const token = byTestId('login-code').text()

    await vi.advanceTimersByTimeAsync(1999)
    expect(validations()).toEqual([])
    for (const count of [1, 2, 3]) {
      await vi.advanceTimersByTimeAsync(count === 1 ? 1 : 2000)
      await until(() => validations().length === count)
    }
    validations().forEach((request) => {
      expect(request.method).toBe('POST')
      expect(request.contentType).toBe('application/json')
      expect(request.body).toEqual({ request_id: requestId, token })
    })
    expect(store.showLoginPopup).toBe(true)
    expect(signIns()).toEqual([])
  })

  it('signs in once with the user token, closes, and stops polling', async () => {
    mountPopup()
    await openWithCode()
    service.reply('/qrtoken/validated', { jwt: 'jwt-for-me' })

    await vi.advanceTimersByTimeAsync(2000)
    await until(() => signIns().length === 1)
    expect(signIns()).toEqual([['jwt-for-me']])
    expect(store.showLoginPopup).toBe(false)
    expect(byTestId('login-dialog').classes('modal-open')).toBe(false)

    const asked = validated.mock.calls.length
    await vi.advanceTimersByTimeAsync(20000)
    expect(validated).toHaveBeenCalledTimes(asked)
    expect(signIns()).toEqual([['jwt-for-me']])
  })

  it.each([
    ['closing the dialog', () => close()],
    ['unmounting it', () => {
      wrapper.unmount()
      wrapper = undefined
    }],
  ])('stops polling at once on %s', async (_, stop) => {
    mountPopup()
    await openWithCode()
    await stop()
    await vi.advanceTimersByTimeAsync(20000)
    expect(validated).not.toHaveBeenCalled()
  })

  it('ignores a user token that arrives after the dialog was closed', async () => {
    let release
    const held = new Promise((resolve) => { release = resolve })
    mountPopup()
    await openWithCode()
    service.reply('/qrtoken/validated', () => held.then(() => ({ jwt: 'late' })))
    await vi.advanceTimersByTimeAsync(2000)
    await until(() => validations().length === 1)
    await close()
    release()
    // The page handles the reply as soon as the request's promise settles.
    expect(await validated.mock.results[0].value).toEqual({ jwt: 'late' })
    await nextTick()
    expect(signIns()).toEqual([])
    expect(store.showLoginPopup).toBe(false)
  })

  it.each([
    ['an error page', null],
    ['a reply that is not JSON', 'not json'],
  ])('shows no code after %s, and polls nothing', async (_, reply) => {
    if (reply === null) service.replies.delete('/qrtoken/generate')
    else service.reply('/qrtoken/generate', reply)
    mountPopup()
    await open()
    await until(() => generated().length === 1)
    await vi.advanceTimersByTimeAsync(10000)
    expect(byTestId('login-qrcode').exists()).toBe(false)
    expect(byTestId('login-code').exists()).toBe(false)
    expect(validated).not.toHaveBeenCalled()
  })
})
