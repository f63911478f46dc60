/** The texts of the tasks page, derived from the progress record and the skip records. */
import type { ArchiveSkip, ArchiveStatus, BatchRetryProgress, BatchRetryResult } from '../api/types'

export type TagType = 'default' | 'info' | 'success' | 'warning' | 'error'

export const STATUS_TAGS: Record<ArchiveStatus, { text: string; type: TagType }> = {
  idle: { text: '未开始', type: 'default' },
  running: { text: '进行中', type: 'info' },
  completed: { text: '已完成', type: 'success' },
  cancelled: { text: '已取消', type: 'warning' },
  limited: { text: '频率保护', type: 'warning' },
  error: { text: '失败', type: 'error' },
}

/** Whole seconds until `retryAt` (Unix seconds), never below 0; a missing time counts as 0. */
export function remainingSeconds(retryAt: number | null | undefined, nowMs: number): number {
  return Math.max(0, Math.ceil(((retryAt ?? 0) * 1000 - nowMs) / 1000))
}

/** Minutes and seconds, each padded to two digits: 599 reads "09:59", 600 "10:00". */
export function countdownText(seconds: number): string {
  const minutes = Math.floor(seconds / 60)
  const rest = seconds % 60
  return `${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`
}

export function batchLine(batch: BatchRetryProgress): string {
  let line = `正在重试 ${Math.min(batch.current, batch.total)}/${batch.total} · 已恢复 ${batch.recovered}`
  if (batch.failed !== 0) line += ` · 失败 ${batch.failed}`
  return line
}

/** Share of the batch done, in percent. */
export function batchPercent(batch: BatchRetryProgress): number {
  if (batch.total <= 0) return 0
  return (Math.min(batch.current, batch.total) / batch.total) * 100
}

/** The notice after a batch retry has answered. */
export function batchNotice(result: BatchRetryResult, stopRequested: boolean): string {
  const failed = result.failed !== 0 ? `，失败 ${result.failed} 条` : ''
  if (stopRequested) return `已停止批量重试：本次恢复 ${result.recovered} 条${failed}`
  if (result.total === 0) return '没有待重试的异常记录'
  const records = result.recoveredRecords !== 0 ? `，找回 ${result.recoveredRecords} 条接口记录` : ''
  return `批量重试完成：共 ${result.total} 条，成功恢复 ${result.recovered} 条${failed}${records}`
}

/** The feed offsets a skip covers: one offset, a range, or an offset still to be located. */
export function offsetText(skip: Pick<ArchiveSkip, 'cursorOffset' | 'offsetAdvance'>): string {
  if (skip.offsetAdvance <= 0) return `${skip.cursorOffset}（待定位）`
  const last = skip.cursorOffset + skip.offsetAdvance - 1
  return last > skip.cursorOffset ? `${skip.cursorOffset}–${last}` : String(skip.cursorOffset)
}

/** Unix seconds as a zh-CN date and 24-hour time in local time; no time reads "—". */
export function timeText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return '—'
  return new Date(seconds * 1000).toLocaleString('zh-CN', { hour12: false })
}

/** The small line under a skip: when it was skipped, its retries and what it recovered. */
export function skipHistoryText(skip: ArchiveSkip): string {
  let text = `跳过于 ${timeText(skip.skippedAt)}`
  if (skip.retryCount !== 0) text += ` · 已重试 ${skip.retryCount} 次 · 最近 ${timeText(skip.lastRetryAt)}`
  if (skip.resolvedAt !== null && skip.resolvedAt !== undefined) text += ` · 恢复 ${skip.recoveredRecords} 条`
  return text
}

export function isResolved(skip: ArchiveSkip): boolean {
  return skip.resolvedAt !== null && skip.resolvedAt !== undefined
}
