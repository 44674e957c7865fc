import { afterEach, describe, expect, it } from 'vitest'
import { formatDateTime } from '../src/utils/formatDateTime.js'

const originalTimeZone = process.env.TZ

afterEach(() => {
  process.env.TZ = originalTimeZone
})

function digitGroups(text) {
  return text.match(/\d+/g)
}

describe('formatDateTime', () => {
  it.each([[undefined], [null], ['']])('answers a single space for %j', (text) => {
    expect(formatDateTime(text)).toBe(' ')
  })

  it.each([
    ['UTC', '2024-03-05T07:08:09Z', ['2024', '03', '05', '07', '08', '09']],
    ['Asia/Tokyo', '2024-03-05T07:08:09Z', ['2024', '03', '05', '04', '08', '09']],
    ['America/New_York', '2024-01-01T02:00:00Z', ['2023', '12', '31', '09', '00', '00']],
    ['UTC', '2024-11-22T13:14:15.678+00:00', ['2024', '11', '22', '01', '14', '15']],
  ])('in %s shows %s with a numeric year and two-digit fields', (timeZone, text, fields) => {
    process.env.TZ = timeZone
    const shown = formatDateTime(text)
    expect([...digitGroups(shown)].sort()).toEqual([...fields].sort())
  })

  it('reads a text without offset as local time', () => {
    process.env.TZ = 'Europe/Paris'
    expect(digitGroups(formatDateTime('2024-06-30T23:59:58'))).toEqual(
      expect.arrayContaining(['2024', '06', '30', '59', '58']),
    )
  })

  it('does not throw for a text that is no date', () => {
    expect(() => formatDateTime('yesterday-ish')).not.toThrow()
  })
})
