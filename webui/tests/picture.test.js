import { fakePlugin } from './support/fakePlugin.js'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import Picture from '../src/components/Picture.vue'
import { mountWithStore } from './support/mountWithStore.js'

const SMALL = 'data:image/jpeg;base64,c21hbGw='
const FULL = 'data:image/jpeg;base64,ZnVsbA=='

let wrapper

function mountPicture(props, { cachedPictures = {}, cachedPicturesHD = {} } = {}) {
  const mounted = mountWithStore(Picture, { props, state: { cachedPictures, cachedPicturesHD } })
  wrapper = mounted.wrapper
  return mounted.store
}

const background = () => wrapper.find('[data-picture]').element.style.backgroundImage
const downloads = () => fakePlugin.calls.filter((call) => call.name === 'downloadPicture').map((call) => call.params)

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('Picture', () => {
  it.each([
    ['the full-size picture when present', 'a', { a: SMALL }, { a: FULL }, `url("${FULL}")`],
    ['the downscaled picture otherwise', 'a', { a: SMALL }, {}, `url("${SMALL}")`],
    ['nothing for an unknown id', 'b', { a: SMALL }, { a: FULL }, ''],
    ['nothing for an inherited member name', 'constructor', {}, {}, ''],
    ['nothing without an id', null, { a: SMALL }, {}, ''],
  ])('shows %s', (_, pictureId, cachedPictures, cachedPicturesHD, expected) => {
    mountPicture({ pictureId }, { cachedPictures, cachedPicturesHD })
    expect(background()).toBe(expected)
  })

  it('asks for the full-size picture in the cloud view and switches when it arrives', async () => {
    const store = mountPicture({ pictureId: 'a', downloadFullSize: true }, { cachedPictures: { a: SMALL } })
    expect(downloads()).toEqual([['a']])
    store.updateCachedPicturesHDFromJuce(JSON.stringify({ a: FULL }))
    await nextTick()
    expect(background()).toBe(`url("${FULL}")`)
    expect(downloads()).toEqual([['a']])
  })

  it('asks again when shown another picture without full-size data', async () => {
    mountPicture({ pictureId: 'a', downloadFullSize: true }, { cachedPictures: { a: SMALL, b: SMALL }, cachedPicturesHD: { a: FULL } })
    expect(downloads()).toEqual([])
    await wrapper.setProps({ pictureId: 'b' })
    expect(downloads()).toEqual([['b']])
  })

  // Each update of the pictures, equal to what the store holds or not, works the
  // element out anew: without full-size data for the picture shown, it asks again.
  it.each([
    ['the same full-size text, still without the picture (its download failed)', 'updateCachedPicturesHDFromJuce', { b: FULL }, 1],
    ['the same downscaled text', 'updateCachedPicturesFromJuce', { a: SMALL }, 1],
    ['a downscaled text with another picture', 'updateCachedPicturesFromJuce', { a: SMALL, b: SMALL }, 1],
    ['a full-size text with the picture', 'updateCachedPicturesHDFromJuce', { a: FULL, b: FULL }, 0],
  ])('after %s (%s), asks again %s time(s)', async (_, action, document, asked) => {
    const store = mountPicture({ pictureId: 'a', downloadFullSize: true }, {})
    store.updateCachedPicturesFromJuce(JSON.stringify({ a: SMALL }))
    store.updateCachedPicturesHDFromJuce(JSON.stringify({ b: FULL }))
    await nextTick()
    fakePlugin.clearCalls()
    store[action](JSON.stringify(document))
    await nextTick()
    expect(downloads()).toEqual(Array(asked).fill(['a']))
  })

  it('asks nothing on updates while it shows the full-size picture', async () => {
    const store = mountPicture({ pictureId: 'a', downloadFullSize: true }, { cachedPictures: { a: SMALL }, cachedPicturesHD: { a: FULL } })
    store.updateCachedPicturesFromJuce(JSON.stringify({ a: SMALL }))
    store.updateCachedPicturesFromJuce(JSON.stringify({ a: SMALL }))
    await nextTick()
    expect(downloads()).toEqual([])
  })

  it('never asks for downloads in the local view', async () => {
    mountPicture({ pictureId: 'a' }, { cachedPictures: { a: SMALL } })
    await wrapper.setProps({ pictureId: 'b' })
    expect(downloads()).toEqual([])
  })

  it('keeps its zoom level when another picture is shown', async () => {
    mountPicture({ pictureId: 'a' }, { cachedPictures: { a: SMALL, b: SMALL } })
    const block = wrapper.find('[data-picture]').element
    block.dispatchEvent(new WheelEvent('wheel', { deltaY: -2, deltaMode: 1, cancelable: true }))
    expect(block.style.backgroundSize).toBe('148%')
    await wrapper.setProps({ pictureId: 'b' })
    expect(block.style.backgroundSize).toBe('148%')
    expect(background()).toBe(`url("${SMALL}")`)
  })

  it('passes a double-click on to its parent', async () => {
    mountPicture({ pictureId: 'a', onDblclick: () => fakePlugin.calls.push({ name: 'dbl' }) }, { cachedPictures: { a: SMALL } })
    await wrapper.find('[data-picture]').trigger('dblclick')
    expect(fakePlugin.callNames()).toContain('dbl')
  })
})
