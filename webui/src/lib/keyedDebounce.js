// A debounce with one wait per key: calls for one key restart that key's wait only, so
// a value typed for one item still goes out after the user moved on to another one.
// fn is called with the key and the arguments of the last call for that key.
import { debounce } from 'lodash-es'

export function keyedDebounce(fn, wait) {
  const waits = new Map()

  function call(key, ...args) {
    let debounced = waits.get(key)
    if (debounced === undefined) {
      debounced = debounce((...latest) => {
        waits.delete(key)
        fn(key, ...latest)
      }, wait)
      waits.set(key, debounced)
    }
    debounced(...args)
  }

  call.isPending = (key) => waits.has(key)

  return call
}
