import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { h, nextTick, ref } from 'vue'
import { ArrowsPointingOutIcon } from '@heroicons/vue/24/outline'
import PictureBrowser from '../src/components/PictureBrowser.vue'
import PictureActionButton from '../src/components/PictureActionButton.vue'
import { pressKey } from './support/pressKey.js'

let wrapper

const ITEMS = [
  { id: 'a', description: 'first', inserted_at: '2024-03-01T10:00:00Z' },
  { id: 'b', description: null },
  { id: 'c', description: 'third', inserted_at: '' },
]

// The two ways the views set the browser up.
const CLOUD = { testIdPrefix: 'cloud', saveDescriptionWith: 'editPictureDescription', greyLoneArrows: true }
const LOCAL = { testIdPrefix: 'local', saveDescriptionWith: 'editLocalDescription', arrowKeys: true }

function mountBrowser(props, slots = {}) {
  fakePlugin.reset()
  wrapper = mount(PictureBrowser, {
    props: { items: ITEMS, ...props },
    slots,
    global: { plugins: [createPinia()] },
    attachTo: document.body,
  })
}

const byTestId = (id) => wrapper.find(`[data-testid="${id}"]`)
const callsOf = (name) => fakePlugin.calls.filter((call) => call.name === name).map((call) => call.params)

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe.each([['cloud', CLOUD], ['local', LOCAL]])('set up as the %s view', (prefix, props) => {
  const shown = () => `${byTestId(`${prefix}-picture`).attributes('data-picture-id')} ${byTestId(`${prefix}-picture-counter`).text()}`

  it('names its elements after the view and wraps around at both ends', async () => {
    mountBrowser(props)
    expect(byTestId(`${prefix}-pictures`).exists()).toBe(true)
    const seen = [shown()]
    for (const arrow of ['prev', 'prev', 'next', 'next', 'next']) {
      await byTestId(`${prefix}-picture-${arrow}`).trigger('click')
      seen.push(shown())
    }
    expect(seen).toEqual(['a 1 / 3', 'c 3 / 3', 'b 2 / 3', 'c 3 / 3', 'a 1 / 3', 'b 2 / 3'])
  })

  it('saves typed text through its native function to the picture it was typed for', async () => {
    vi.useFakeTimers()
    mountBrowser(props)
    const box = () => byTestId(`${prefix}-description`)
    await box().setValue('typed for a')
    await vi.advanceTimersByTimeAsync(600)
    await byTestId(`${prefix}-picture-next`).trigger('click')
    expect(box().element.value).toBe('')
    await vi.advanceTimersByTimeAsync(399)
    expect(callsOf(props.saveDescriptionWith)).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(callsOf(props.saveDescriptionWith)).toEqual([['a', 'typed for a']])
  })

  it('goes back to the first picture when the list shrinks below the index, and empties without items', async () => {
    mountBrowser(props)
    await byTestId(`${prefix}-picture-prev`).trigger('click')
    await wrapper.setProps({ items: ITEMS.slice(0, 2) })
    expect(shown()).toBe('a 1 / 2')
    await wrapper.setProps({ items: [] })
    expect(byTestId(`${prefix}-picture`).exists()).toBe(false)
    expect(byTestId(`${prefix}-pictures`).exists()).toBe(true)
  })
})

describe('differences passed in', () => {
  it.each([
    // grey lone arrows, number of items, greyed
    [true, 1, true],
    [true, 2, false],
    [false, 1, false],
  ])('grey lone arrows %s with %s item(s): greyed %s, clickable either way', async (greyLoneArrows, count, greyed) => {
    mountBrowser({ ...CLOUD, greyLoneArrows, items: ITEMS.slice(0, count) })
    for (const arrow of ['cloud-picture-prev', 'cloud-picture-next']) {
      expect(byTestId(arrow).classes().includes('text-base-content/40')).toBe(greyed)
      expect(byTestId(arrow).classes().includes('cursor-default')).toBe(greyed)
    }
    await byTestId('cloud-picture-next').trigger('click')
    expect(byTestId('cloud-picture-counter').text()).toBe(count === 1 ? '1 / 1' : '2 / 2')
  })

  it.each([
    ['editable', 'cloud-description', 'first'],
    ['readonly', 'cloud-description-readonly', 'first'],
    ['none', null, null],
  ])('description box %s', (kind, testId, text) => {
    const descriptionBoxOf = vi.fn(() => kind)
    mountBrowser({ ...CLOUD, descriptionBoxOf })
    expect(descriptionBoxOf).toHaveBeenCalledWith(ITEMS[0])
    for (const id of ['cloud-description', 'cloud-description-readonly']) expect(byTestId(id).exists()).toBe(id === testId)
    if (kind === 'editable') expect(byTestId(testId).element.value).toBe(text)
    if (kind === 'readonly') expect(byTestId(testId).text()).toBe(text)
  })

  it.each([
    ['with a placeholder', 'Picture description, comment...'],
    ['without one', undefined],
  ])('puts the description placeholder on the box %s', (_, descriptionPlaceholder) => {
    mountBrowser({ ...LOCAL, descriptionPlaceholder })
    expect(byTestId('local-description').attributes('placeholder')).toBe(descriptionPlaceholder)
  })

  it.each([
    ['asks for', true, [['a']]],
    ['does not ask for', false, []],
  ])('%s the full-size picture as told', (_, downloadFullSize, expected) => {
    mountBrowser({ ...CLOUD, downloadFullSize })
    expect(callsOf('downloadPicture')).toEqual(expected)
  })

  it('turns with the arrow keys only while told to, and never from text entry', async () => {
    mountBrowser({ ...LOCAL, arrowKeys: false })
    const counter = () => byTestId('local-picture-counter').text()
    await pressKey('ArrowRight')
    expect(counter()).toBe('1 / 3')
    await wrapper.setProps({ arrowKeys: true })
    await pressKey('ArrowRight')
    expect(counter()).toBe('2 / 3')
    await pressKey('ArrowLeft', byTestId('local-description').element)
    expect(counter()).toBe('2 / 3')
    await pressKey('ArrowLeft')
    await pressKey('ArrowLeft')
    expect(counter()).toBe('3 / 3')
  })

  it('follows a bound index and reports the index it moves to', async () => {
    fakePlugin.reset()
    const index = ref(2)
    const Parent = {
      render: () => h(PictureBrowser, {
        ...LOCAL,
        items: ITEMS,
        index: index.value,
        'onUpdate:index': (value) => { index.value = value },
      }),
    }
    wrapper = mount(Parent, { global: { plugins: [createPinia()] }, attachTo: document.body })
    expect(byTestId('local-picture').attributes('data-picture-id')).toBe('c')
    await byTestId('local-picture-next').trigger('click')
    expect(index.value).toBe(0)
    index.value = 1
    await nextTick()
    expect(byTestId('local-picture').attributes('data-picture-id')).toBe('b')
  })

  it('hands the shown picture and its place to the details slot, and always shows the default slot', async () => {
    const details = vi.fn(({ current, index, count, hasInsertedAt }) =>
      h('p', { 'data-testid': 'details' }, `${current.id} ${index} ${count} ${hasInsertedAt}`))
    mountBrowser({ ...LOCAL, items: ITEMS }, { details, default: () => h('p', { 'data-testid': 'below' }, 'below') })
    const seen = []
    for (let i = 0; i < 3; i++) {
      seen.push(byTestId('details').text())
      await byTestId('local-picture-next').trigger('click')
    }
    expect(seen).toEqual(['a 0 3 true', 'b 1 3 false', 'c 2 3 false'])
    await wrapper.setProps({ items: [] })
    expect(byTestId('details').exists()).toBe(false)
    expect(byTestId('below').text()).toBe('below')
  })

  it('gives the details slot the full-screen action of the shown picture', async () => {
    mountBrowser(LOCAL, {
      details: ({ openFullscreen }) => h('button', { 'data-testid': 'full', onClick: openFullscreen }),
    })
    await byTestId('local-picture-next').trigger('click')
    await byTestId('full').trigger('click')
    await byTestId('local-picture').trigger('dblclick')
    expect(callsOf('openInFullscreen')).toEqual([['b'], ['b']])
  })
})

describe('PictureActionButton', () => {
  it('shows its label as tooltip and name, and passes attributes and clicks to the button', async () => {
    const onClick = vi.fn()
    wrapper = mount(PictureActionButton, {
      props: { label: 'Open in fullscreen', icon: ArrowsPointingOutIcon },
      attrs: { 'data-testid': 'action', onClick },
    })
    expect(wrapper.attributes('data-tip')).toBe('Open in fullscreen')
    expect(wrapper.attributes('data-testid')).toBeUndefined()
    const button = byTestId('action')
    expect(button.element.tagName).toBe('BUTTON')
    expect(button.attributes('aria-label')).toBe('Open in fullscreen')
    expect(button.find('svg').exists()).toBe(true)
    await button.trigger('click')
    expect(onClick).toHaveBeenCalledTimes(1)
  })
})
