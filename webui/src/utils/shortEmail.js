// The e-mail as the account corner shows it: whole up to 35 characters, otherwise its
// first 35 characters and "...". No e-mail gives the empty text.
import { EMAIL_MAX_LENGTH } from '../constants.js'

export function shortEmail(email) {
  if (email === undefined || email === null) return ''
  // Counted in characters, so a cut never splits one in two.
  const characters = Array.from(String(email))
  if (characters.length <= EMAIL_MAX_LENGTH) return characters.join('')
  return `${characters.slice(0, EMAIL_MAX_LENGTH).join('')}...`
}
