// Edits that go to the plug-in once a field has been left alone for a while, with one
// wait per key: an edit for one key restarts that key's wait only, so what was typed
// for one item still goes out after the user moved on to another. send is called with
// the key and the arguments of the key's last edit.
//
// A key is pending from the user's edit (edit, or markEdited when the send itself is
// scheduled elsewhere) until its send: while it is, newer data from the plug-in must
// not overwrite the field, which holds what the plug-in is about to receive.
// schedule sends without marking the key, for a value that did not come from the user.
import { onBeforeUnmount } from 'vue'
import { debounce } from 'lodash-es'

export function usePendingEdits(send, waitMs, { cancelOnUnmount = false } = {}) {
  const waits = new Map()
  const edited = new Set()

  function schedule(key, ...args) {
    let debounced = waits.get(key)
    if (debounced === undefined) {
      debounced = debounce((...latest) => {
        waits.delete(key)
        edited.delete(key)
        send(key, ...latest)
      }, waitMs)
      waits.set(key, debounced)
    }
    debounced(...args)
  }

  function markEdited(key) {
    edited.add(key)
  }

  function edit(key, ...args) {
    markEdited(key)
    schedule(key, ...args)
  }

  function isPending(key) {
    return edited.has(key)
  }

  // Drops every wait: nothing scheduled is sent.
  function cancel() {
    for (const debounced of waits.values()) debounced.cancel()
    waits.clear()
    edited.clear()
  }

  if (cancelOnUnmount) onBeforeUnmount(cancel)

  return { edit, schedule, markEdited, isPending, cancel }
}
