// A component's timers: every wait and repeat started through it is cleared when the
// component unmounts, so none fires into a component that has gone.
import { onBeforeUnmount } from 'vue'

export function useTimers() {
  const timeouts = new Set()
  const intervals = new Set()

  // Calls fn once after ms; answers the handle for cancel.
  function after(ms, fn) {
    const handle = setTimeout(() => {
      timeouts.delete(handle)
      fn()
    }, ms)
    timeouts.add(handle)
    return handle
  }

  // Calls fn every ms until cancelled; answers the handle for cancel.
  function every(ms, fn) {
    const handle = setInterval(fn, ms)
    intervals.add(handle)
    return handle
  }

  function cancel(handle) {
    if (timeouts.delete(handle)) clearTimeout(handle)
    if (intervals.delete(handle)) clearInterval(handle)
  }

  function cancelAll() {
    for (const handle of timeouts) clearTimeout(handle)
    for (const handle of intervals) clearInterval(handle)
    timeouts.clear()
    intervals.clear()
  }

  onBeforeUnmount(cancelAll)

  return { after, every, cancel }
}
