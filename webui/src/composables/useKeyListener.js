// A key listener on the whole document for as long as the component is mounted.
import { onBeforeUnmount, onMounted } from 'vue'

export function useKeyListener(listener, type = 'keydown') {
  onMounted(() => document.addEventListener(type, listener))
  onBeforeUnmount(() => document.removeEventListener(type, listener))
}
