/** What the overview page shows of its data: the size text, the task tag, the ranking bars. */
import type {
  ArchiveOverview,
  ArchiveProgress,
  ArchiveStatus,
  ArchivedDynamic,
  InteractionRankingEntry,
} from '../api/types'

const MEBIBYTE = 1_048_576

/** "1024.0 KB" below one mebibyte, "1.0 MB" from it on. */
export function sizeText(bytes: number): string {
  return bytes < MEBIBYTE ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / MEBIBYTE).toFixed(1)} MB`
}

export type TagColour = 'success' | 'info' | 'error' | 'warning' | 'default'

export const STATUS_TAGS: Record<ArchiveStatus, { label: string; colour: TagColour }> = {
  completed: { label: '已完成', colour: 'success' },
  running: { label: '归档中', colour: 'info' },
  error: { label: '异常', colour: 'error' },
  cancelled: { label: '已取消', colour: 'warning' },
  limited: { label: '频率保护', colour: 'warning' },
  idle: { label: '未开始', colour: 'default' },
}

export function statusTag(status: string): { label: string; colour: TagColour } {
  return STATUS_TAGS[status as ArchiveStatus] ?? STATUS_TAGS.idle
}

/** The task bar: indeterminate while running, full when completed, empty otherwise. */
export function taskBar(status: string): { indeterminate: boolean; percent: number } {
  if (status === 'running') return { indeterminate: true, percent: 0 }
  return { indeterminate: false, percent: status === 'completed' ? 100 : 0 }
}

/** Each entry's bar length in percent of the largest count shown (at least 1). */
export function rankingBars(entries: InteractionRankingEntry[]): number[] {
  const largest = Math.max(1, ...entries.map((entry) => entry.interactions))
  return entries.map((entry) => (entry.interactions / largest) * 100)
}

/** The uins whose avatars the page shows: recent authors first, then the ranking, no repeats. */
export function avatarUins(recent: ArchivedDynamic[], ranking: InteractionRankingEntry[]): string[] {
  const uins = [...recent.map((dynamic) => dynamic.authorUin ?? ''), ...ranking.map((entry) => entry.uin)]
  return [...new Set(uins.filter((uin) => uin !== ''))]
}

export function recentAuthorName(dynamic: ArchivedDynamic): string {
  return dynamic.authorName || dynamic.authorUin || '我'
}

export const EMPTY_OVERVIEW: ArchiveOverview = { dynamics: 0, pictures: 0, comments: 0, likes: 0, databaseBytes: 0 }

export function idleProgress(): ArchiveProgress {
  return {
    status: 'idle',
    pages: 0,
    fetched: 0,
    saved: 0,
    skipped: 0,
    message: '尚未开始归档',
    retryAt: null,
    batchRetry: null,
  }
}
