import { describe, expect, it } from 'vitest'
import type { ArchiveSkip } from '../api/types'
import {
  batchLine,
  batchNotice,
  batchPercent,
  countdownText,
  offsetText,
  remainingSeconds,
  skipHistoryText,
  timeText,
} from './archiveTaskText'

function skip(fields: Partial<ArchiveSkip> = {}): ArchiveSkip {
  return {
    id: 1,
    pageNumber: 3,
    cursorOffset: 40,
    offsetAdvance: 1,
    baseTime: 0,
    error: '读取动态失败：HTTP 502',
    skippedAt: 1_700_000_000,
    retryCount: 0,
    lastRetryAt: null,
    resolvedAt: null,
    recoveredRecords: 0,
    ...fields,
  }
}

describe('countdown', () => {
  it.each([
    [0, '00:00'],
    [7, '00:07'],
    [599, '09:59'],
    [600, '10:00'],
    [6000, '100:00'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(countdownText(seconds)).toBe(text)
  })

  it.each([
    ['a missing retry time', null, 5_000, 0],
    ['a time passed', 4, 5_000, 0],
    ['a part second', 10, 9_001, 1],
    ['ten minutes less one ms', 1_000_600, 1_000_000_001, 600],
  ])('%s gives its whole seconds left', (_name, retryAt, now, seconds) => {
    expect(remainingSeconds(retryAt, now)).toBe(seconds)
  })
})

describe('offset text', () => {
  it.each([
    ['advance 0 is still to be located', 0, '40（待定位）'],
    ['a negative advance is still to be located', -3, '40（待定位）'],
    ['advance 1 is the offset alone', 1, '40'],
    ['advance 8 is a range of eight', 8, '40–47'],
  ])('%s', (_name, offsetAdvance, text) => {
    expect(offsetText(skip({ offsetAdvance }))).toBe(text)
  })
})

describe('skip history line', () => {
  it('names only the skip time for a skip never retried', () => {
    expect(skipHistoryText(skip())).toBe(`跳过于 ${timeText(1_700_000_000)}`)
  })

  it('adds the retries and what a resolved skip recovered', () => {
    const text = skipHistoryText(
      skip({ retryCount: 2, lastRetryAt: 1_700_000_600, resolvedAt: 1_700_000_600, recoveredRecords: 9 }),
    )
    expect(text).toBe(`跳过于 ${timeText(1_700_000_000)} · 已重试 2 次 · 最近 ${timeText(1_700_000_600)} · 恢复 9 条`)
  })

  it('shows a missing time as a dash and a time with a 24-hour clock', () => {
    expect(timeText(null)).toBe('—')
    expect(timeText(Date.UTC(2026, 0, 2, 15, 4, 5) / 1000)).not.toMatch(/[上下]午|AM|PM/)
  })
})

describe('batch texts', () => {
  it.each([
    ['a running batch', { current: 2, total: 5, recovered: 1, failed: 0 }, '正在重试 2/5 · 已恢复 1'],
    [
      'failures and a current past the end',
      { current: 6, total: 5, recovered: 3, failed: 2 },
      '正在重试 5/5 · 已恢复 3 · 失败 2',
    ],
  ])('%s', (_name, batch, line) => {
    expect(batchLine({ recoveredRecords: 0, ...batch })).toBe(line)
  })

  it('takes the share done from the capped current position', () => {
    expect(batchPercent({ current: 6, total: 4, recovered: 0, failed: 0, recoveredRecords: 0 })).toBe(100)
    expect(batchPercent({ current: 1, total: 4, recovered: 0, failed: 0, recoveredRecords: 0 })).toBe(25)
  })

  it.each([
    ['nothing pending', { total: 0, recovered: 0, failed: 0, recoveredRecords: 0 }, false, '没有待重试的异常记录'],
    [
      'a whole batch',
      { total: 4, recovered: 3, failed: 1, recoveredRecords: 12 },
      false,
      '批量重试完成：共 4 条，成功恢复 3 条，失败 1 条，找回 12 条接口记录',
    ],
    [
      'a batch without failures or records',
      { total: 2, recovered: 2, failed: 0, recoveredRecords: 0 },
      false,
      '批量重试完成：共 2 条，成功恢复 2 条',
    ],
    [
      'a stopped batch',
      { total: 4, recovered: 1, failed: 0, recoveredRecords: 3 },
      true,
      '已停止批量重试：本次恢复 1 条',
    ],
    [
      'a stopped batch with failures',
      { total: 4, recovered: 1, failed: 2, recoveredRecords: 3 },
      true,
      '已停止批量重试：本次恢复 1 条，失败 2 条',
    ],
  ])('the notice after %s', (_name, result, stopped, notice) => {
    expect(batchNotice(result, stopped)).toBe(notice)
  })
})
