import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Nl2br from '../src/lib/Nl2br.js'

describe('Nl2br', () => {
  it.each([
    ['one line', 'Snare top', '<p>Snare top</p>'],
    ['line feeds', 'a\nb', '<p>a<br>b</p>'],
    ['mixed line breaks and an empty line', 'a\r\nb\rc\n\nd', '<p>a<br>b<br>c<br><br>d</p>'],
    ['markup shown as text', '<b>x</b>\ny', '<p>&lt;b&gt;x&lt;/b&gt;<br>y</p>'],
    ['an empty text', '', '<p></p>'],
  ])('%s', (_, text, html) => {
    expect(mount(Nl2br, { props: { text } }).html({ raw: true })).toBe(html)
  })

  it('uses another tag and passes classes on', () => {
    const wrapper = mount(Nl2br, { props: { text: 'a\nb', tag: 'div' }, attrs: { class: 'note' } })
    expect(wrapper.html({ raw: true })).toBe('<div class="note">a<br>b</div>')
  })
})
