import { invoke } from './invoke'

export type ArchiveStatus = 'idle' | 'running' | 'cancelled' | 'completed' | 'limited' | 'error'

export interface BatchRetry {
  current: number
  total: number
  recovered: number
  failed: number
  recoveredRecords: number
}

export interface ArchiveProgress {
  status: ArchiveStatus
  pages: number
  fetched: number
  saved: number
  skipped: number
  message: string
  retryAt: number | null
  batchRetry: BatchRetry | null
}

export const ARCHIVE_STATUS_LABELS: Record<ArchiveStatus, string> = {
  idle: '未开始',
  running: '归档中',
  cancelled: '已取消',
  completed: '已完成',
  limited: '访问受限',
  error: '出错',
}

export function getArchiveProgress(): Promise<ArchiveProgress> {
  return invoke<ArchiveProgress>('get_archive_progress')
}
