import { describe, expect, it } from 'vitest'
import { canMoveDown, canMoveUp, moveDown, moveUp, orderedLocalPictures } from '../src/lib/localPictureList.js'
import { arrowKeyStep, clampedIndex, nextIndex, previousIndex } from '../src/lib/pictureBrowsing.js'

const ids = (items) => items.map((item) => item.id)

describe('ordering of the local pictures', () => {
  it.each([
    ['no document', undefined, []],
    ['a null document', null, []],
    ['an empty record', {}, []],
    ['an array', [{ id: 'a', position: 0 }], []],
    ['ascending positions', { c: { id: 'c', position: 2 }, a: { id: 'a', position: 0 }, b: { id: 'b', position: 1 } }, ['a', 'b', 'c']],
    [
      'equal positions in the record\'s order',
      { x: { id: 'x', position: 1 }, y: { id: 'y', position: 0 }, z: { id: 'z', position: 1 }, w: { id: 'w', position: 1 } },
      ['y', 'x', 'z', 'w'],
    ],
    ['numeric ids', { 7: { id: 7, position: 1 }, 3: { id: 3, position: 0 } }, [3, 7]],
    ['records without a position last', { a: { id: 'a' }, b: { id: 'b', position: 5 } }, ['b', 'a']],
    ['values that are not records left out', { a: { id: 'a', position: 0 }, b: 'text', c: null, d: 4 }, ['a']],
  ])('%s', (_, data, expected) => {
    expect(ids(orderedLocalPictures(data))).toEqual(expected)
  })
})

describe('index when the number of items changes', () => {
  it.each([
    [0, 0, 0],
    [3, 0, 0],
    [2, 3, 2],
    [3, 3, 0],
    [5, 2, 0],
    [1, 5, 1],
    [0, 1, 0],
  ])('index %s with %s items becomes %s', (index, count, expected) => {
    expect(clampedIndex(index, count)).toBe(expected)
  })
})

describe('navigation with wrap-around', () => {
  it.each([
    // index, count, previous, next
    [0, 3, 2, 1],
    [1, 3, 0, 2],
    [2, 3, 1, 0],
    [0, 1, 0, 0],
    [0, 0, 0, 0],
  ])('from index %s of %s items: previous %s, next %s', (index, count, previous, next) => {
    expect(previousIndex(index, count)).toBe(previous)
    expect(nextIndex(index, count)).toBe(next)
  })
})

describe('move rules', () => {
  const at = (position) => ({ id: 'p', position })

  it.each([
    ['the first picture', at(0), 0, null],
    ['the middle picture', at(1), 1, { position: 0, index: 0 }],
    ['the last picture', at(2), 2, { position: 1, index: 1 }],
    ['no picture', null, 0, null],
    ['a picture without a position', { id: 'p' }, 1, null],
    ['a picture with a negative position', at(-1), 1, null],
  ])('move up: %s', (_, item, index, expected) => {
    expect(moveUp(item, index)).toEqual(expected)
  })

  it.each([
    ['the first picture', at(0), 0, 3, { position: 1, index: 1 }],
    ['the middle picture', at(1), 1, 3, { position: 2, index: 2 }],
    ['the last picture', at(2), 2, 3, null],
    ['the only picture', at(0), 0, 1, null],
    ['a position past the list', at(5), 2, 3, null],
    ['no picture', null, 0, 3, null],
    ['a picture with a text position', at('1'), 1, 3, null],
  ])('move down: %s', (_, item, index, count, expected) => {
    expect(moveDown(item, index, count)).toEqual(expected)
  })

  it.each([
    // index, count, move up active, move down active
    [0, 3, false, true],
    [1, 3, true, true],
    [2, 3, true, false],
    [0, 1, false, false],
  ])('index %s of %s: move up active %s, move down active %s', (index, count, up, down) => {
    expect(canMoveUp(index)).toBe(up)
    expect(canMoveDown(index, count)).toBe(down)
  })
})

describe('key presses that turn the pictures', () => {
  const element = (tag, extra = {}) => Object.assign(document.createElement(tag), extra)
  const editable = () => {
    const div = document.createElement('div')
    Object.defineProperty(div, 'isContentEditable', { value: true })
    return div
  }

  it.each([
    ['ArrowLeft on the page', 'ArrowLeft', document.body, -1],
    ['ArrowRight on the page', 'ArrowRight', document.body, 1],
    ['ArrowRight on a button', 'ArrowRight', element('button'), 1],
    ['ArrowUp on the page', 'ArrowUp', document.body, 0],
    ['a letter on the page', 'a', document.body, 0],
    ['ArrowRight in a text box', 'ArrowRight', element('textarea'), 0],
    ['ArrowLeft in an input field', 'ArrowLeft', element('input'), 0],
    ['ArrowLeft in a select', 'ArrowLeft', element('select'), 0],
    ['ArrowRight in editable text', 'ArrowRight', editable(), 0],
    ['ArrowLeft without a target', 'ArrowLeft', null, -1],
  ])('%s', (_, key, target, expected) => {
    expect(arrowKeyStep({ key, target })).toBe(expected)
  })
})
