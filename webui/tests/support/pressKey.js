// A key pressed where the page listens for it (the document unless a target is
// given), and Vue's update after it.
import { nextTick } from 'vue'

export async function pressKey(key, target = document.body) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
  await nextTick()
}
