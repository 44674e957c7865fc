import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import ToastContainer from '../src/components/ToastContainer.vue'
import { mountWithStore } from './support/mountWithStore.js'

let wrapper
let store

function mountToasts() {
  ;({ wrapper, store } = mountWithStore(ToastContainer))
}

const shown = () =>
  wrapper.findAll('[data-testid="toast"]').map((toast) => [toast.text(), toast.attributes('data-toast-type')])

async function pluginToast(toast) {
  store.displayToast(JSON.stringify(toast))
  await nextTick()
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('toasts', () => {
  it('sits fixed in the top-right corner', () => {
    mountToasts()
    expect(wrapper.classes()).toEqual(expect.arrayContaining(['toast', 'toast-top', 'toast-end']))
  })

  it.each([
    ['success', { message: 'A new picture has been added', type: 'success' }, 'alert-success'],
    ['error', { message: 'An error occured', type: 'error' }, 'alert-error'],
    ['info', { message: 'Note', type: 'info' }, 'alert-info'],
    ['no type, as an error', { message: 'An error occured' }, 'alert-error'],
  ])('shows a %s toast in its colour', async (_, toast, colour) => {
    mountToasts()
    await pluginToast(toast)
    const alert = wrapper.get('[data-testid="toast"]')
    expect(alert.text()).toBe(toast.message)
    expect(alert.classes()).toEqual(expect.arrayContaining(['alert', colour]))
  })

  it('shows a toast of another type plainly', async () => {
    mountToasts()
    await pluginToast({ message: 'Plain', type: 'warning' })
    const classes = wrapper.get('[data-testid="toast"]').classes()
    expect(classes).toContain('alert')
    expect(classes.filter((name) => name.startsWith('alert-'))).toEqual([])
  })

  it('lists the newest last and removes each one 4000 ms after it was shown', async () => {
    mountToasts()
    vi.spyOn(Math, 'random').mockReturnValueOnce(0.11).mockReturnValueOnce(0.22)
    await pluginToast({ message: 'first', type: 'success' })
    await vi.advanceTimersByTimeAsync(1000)
    await pluginToast({ message: 'second' })
    expect(shown()).toEqual([['first', 'success'], ['second', 'error']])
    await vi.advanceTimersByTimeAsync(2999)
    expect(shown()).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toEqual([['second', 'error']])
    expect(store.toasts.map((toast) => toast.message)).toEqual(['second'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(shown()).toEqual([])
    expect(store.toasts).toEqual([])
  })

  it('shows two toasts sharing an id and lets them leave together', async () => {
    mountToasts()
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    vi.spyOn(Math, 'random').mockReturnValue(0.5)
    await pluginToast({ message: 'one', type: 'success' })
    await vi.advanceTimersByTimeAsync(1000)
    await pluginToast({ message: 'two', type: 'success' })
    expect(store.toasts.map((toast) => toast.id)).toEqual(['t1700000000000-50', 't1700000000000-50'])
    expect(shown()).toEqual([['one', 'success'], ['two', 'success']])
    await vi.advanceTimersByTimeAsync(3000)
    expect(shown()).toEqual([])
    expect(store.toasts).toEqual([])
  })
})
