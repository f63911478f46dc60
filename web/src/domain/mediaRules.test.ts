import { describe, expect, it } from 'vitest'
import { emptyLine, endMarker, yearOptions } from './mediaRules'

describe('media wall rules', () => {
  it('offers all years first, then each year in the answered order', () => {
    expect(yearOptions([2024, 2021])).toEqual([
      { label: '全部年份', value: 0 },
      { label: '2024 年', value: 2024 },
      { label: '2021 年', value: 2021 },
    ])
  })

  it.each([
    ['a request runs', true, 60, 61, 'spinner'],
    ['more exist', false, 60, 61, 'more'],
    ['all are held', false, 61, 61, 'end'],
    ['nothing is held', false, 0, 0, 'none'],
  ])('the end marker while %s', (_case, loading, held, total, marker) => {
    expect(endMarker(loading, held, total)).toBe(marker)
  })

  it('names the chosen year in the empty state', () => {
    expect(emptyLine(2019)).toBe('2019 年没有归档照片或视频')
    expect(emptyLine(0)).toBe('完成动态归档后，照片和视频会显示在这里')
  })
})
