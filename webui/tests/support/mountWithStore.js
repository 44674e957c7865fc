// Mounts a component of the page as the page shows it: attached to the
// document, with a fresh global store that holds the given state before the
// mount (as the plug-in's first events would have set it), and the fake
// plug-in's recorded calls and answers started afresh. `prepare` gets the store
// before the mount (for spies on its actions, say). Answers the wrapper and
// the store.
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { useGlobalStore } from '../../src/stores/global.js'
import { fakePlugin } from './fakePlugin.js'

export function mountWithStore(component, { state = {}, props, prepare } = {}) {
  fakePlugin.reset()
  const pinia = createPinia()
  const store = useGlobalStore(pinia)
  for (const [field, value] of Object.entries(state)) store[field] = value
  prepare?.(store)
  const wrapper = mount(component, { props, global: { plugins: [pinia] }, attachTo: document.body })
  return { wrapper, store }
}
