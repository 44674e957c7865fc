// Shows a text inside a paragraph (or another tag) with every line break of the text
// turned into a <br>. The text is rendered as text, never as markup.
import { h } from 'vue'

const LINE_BREAK = /\r\n|\r|\n/

export function Nl2br(props) {
  const lines = String(props.text ?? '').split(LINE_BREAK)
  const children = lines.flatMap((line, index) => (index === 0 ? [line] : [h('br'), line]))
  return h(props.tag, children)
}

Nl2br.props = {
  text: { type: String, default: '' },
  tag: { type: String, default: 'p' },
}

export default Nl2br
