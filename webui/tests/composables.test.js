// The page's composables inside a mounted component: per-key edit waits with their
// pending state, and timers that end with the component.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { usePendingEdits } from '../src/composables/usePendingEdits.js'
import { useTimers } from '../src/composables/useTimers.js'

// Mounts a component whose setup runs use(); answers what use() answered and the wrapper.
function withComponent(use) {
  let used
  const wrapper = mount(defineComponent({ setup: () => ((used = use()), () => h('div')) }))
  return { used, wrapper }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('pending edits', () => {
  it('waits per key, sends the last edit of each key and is pending only from an edit to its send', () => {
    const sent = []
    const { used: edits, wrapper } = withComponent(() => usePendingEdits((key, text) => sent.push([key, text]), 1000))

    edits.edit('a', 'a1')
    vi.advanceTimersByTime(600)
    edits.edit('b', 'b1')
    edits.edit('a', 'a2')
    expect(edits.isPending('a')).toBe(true)
    vi.advanceTimersByTime(999)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([['b', 'b1'], ['a', 'a2']])
    expect(edits.isPending('a')).toBe(false)
    expect(edits.isPending('b')).toBe(false)
    wrapper.unmount()
  })

  it('sends what is scheduled without the key being pending, unless the user edited it', () => {
    const sent = []
    const { used: edits, wrapper } = withComponent(() => usePendingEdits((key, text) => sent.push(text), 100))

    edits.schedule('title', 'from the plug-in')
    expect(edits.isPending('title')).toBe(false)
    edits.markEdited('title')
    edits.schedule('title', 'typed')
    expect(edits.isPending('title')).toBe(true)
    vi.advanceTimersByTime(100)
    expect(sent).toEqual(['typed'])
    expect(edits.isPending('title')).toBe(false)
    wrapper.unmount()
  })

  it.each([
    ['still sends after the component is gone', {}, ['typed']],
    ['drops the send when the component goes', { cancelOnUnmount: true }, []],
  ])('%s', (_, options, expected) => {
    const sent = []
    const { used: edits, wrapper } = withComponent(() => usePendingEdits((key, text) => sent.push(text), 100, options))
    edits.edit('k', 'typed')
    wrapper.unmount()
    vi.advanceTimersByTime(1000)
    expect(sent).toEqual(expected)
  })
})

describe('timers', () => {
  it('runs waits and repeats until cancelled, and none of them after the component is gone', () => {
    const fired = []
    const { used: timers, wrapper } = withComponent(() => useTimers())

    timers.after(100, () => fired.push('once'))
    const cancelled = timers.after(100, () => fired.push('cancelled'))
    timers.every(40, () => fired.push('tick'))
    timers.after(1000, () => fired.push('too late'))
    timers.cancel(cancelled)
    vi.advanceTimersByTime(100)
    expect(fired).toEqual(['tick', 'tick', 'once'])

    wrapper.unmount()
    vi.advanceTimersByTime(5000)
    expect(fired).toEqual(['tick', 'tick', 'once'])
  })
})
