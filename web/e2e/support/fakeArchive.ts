import type { ArchiveProgress, ArchiveSkip, BatchRetryResult } from '../../src/api/types'
import { deferred, Refusal, type FakeBackend } from './fakeBackend'

/**
 * The archive task of the back end, as the tasks page sees it: one progress record, the skip
 * list, a run that answers its start call only when it ends, and a batch retry that advances
 * when the test says. Like the real task, a run or a batch is refused while either is active.
 */
export class FakeArchive {
  progress: ArchiveProgress = {
    status: 'idle',
    pages: 0,
    fetched: 0,
    saved: 0,
    skipped: 0,
    message: '尚未开始归档',
    retryAt: null,
    batchRetry: null,
  }
  skips: ArchiveSkip[] = []
  private run: ReturnType<typeof deferred<ArchiveProgress>> | null = null
  private batch: ReturnType<typeof deferred<BatchRetryResult>> | null = null
  private batchResult: BatchRetryResult = { total: 0, recovered: 0, failed: 0, recoveredRecords: 0 }
  stopRequested = false

  constructor(backend: FakeBackend) {
    backend
      .on('get_archive_progress', () => structuredClone(this.progress))
      .on('list_archive_skips', () => structuredClone(this.skips))
      .on('start_feed_archive', () => this.start())
      .on('cancel_feed_archive', () => {
        this.stopRequested = true
        if (this.run) this.end('cancelled', '归档已取消')
        return null
      })
      .on('retry_all_archive_skips', () => this.startBatch())
      .on('clear_resolved_archive_skips', () => {
        const before = this.skips.length
        this.skips = this.skips.filter((skip) => skip.resolvedAt === null)
        return before - this.skips.length
      })
  }

  private busy(): boolean {
    return this.run !== null || this.batch !== null
  }

  private start(): Promise<ArchiveProgress> | Refusal {
    if (this.busy()) return new Refusal('已有归档任务正在运行')
    this.stopRequested = false
    this.progress = {
      ...this.progress,
      status: 'running',
      pages: 0,
      fetched: 0,
      saved: 0,
      message: '正在读取第 1 页',
      retryAt: null,
    }
    this.run = deferred<ArchiveProgress>()
    return this.run.promise
  }

  /** The run stores one more page of ten records. */
  page(): void {
    const pages = this.progress.pages + 1
    this.progress = {
      ...this.progress,
      pages,
      fetched: pages * 10,
      saved: pages * 10,
      message: `正在读取第 ${pages + 1} 页`,
    }
  }

  /** The run ends with a final status; its start call answers. */
  end(status: ArchiveProgress['status'], message: string, retryAt: number | null = null): void {
    this.progress = { ...this.progress, status, message, retryAt }
    this.run?.resolve(structuredClone(this.progress))
    this.run = null
  }

  private startBatch(): Promise<BatchRetryResult> | Refusal {
    if (this.busy()) return new Refusal('已有归档任务正在运行')
    this.stopRequested = false
    const total = this.skips.filter((skip) => skip.resolvedAt === null).length
    this.batchResult = { total, recovered: 0, failed: 0, recoveredRecords: 0 }
    this.progress = { ...this.progress, batchRetry: { current: 1, total, ...this.counts() } }
    this.batch = deferred<BatchRetryResult>()
    if (total === 0) this.endBatch()
    return this.batch?.promise ?? Promise.resolve({ ...this.batchResult })
  }

  private counts() {
    const { recovered, failed, recoveredRecords } = this.batchResult
    return { recovered, failed, recoveredRecords }
  }

  /** The batch recovers its current position (with the given records) and moves on. */
  recoverNext(records: number): void {
    const batch = this.progress.batchRetry
    if (!batch) return
    const skip = this.skips.filter((s) => s.resolvedAt === null)[0]
    if (skip) {
      skip.resolvedAt = skip.skippedAt + 60
      skip.recoveredRecords = records
      skip.retryCount += 1
      skip.lastRetryAt = skip.resolvedAt
    }
    this.batchResult = {
      ...this.batchResult,
      recovered: this.batchResult.recovered + 1,
      recoveredRecords: this.batchResult.recoveredRecords + records,
    }
    this.progress = {
      ...this.progress,
      batchRetry: { current: batch.current + 1, total: batch.total, ...this.counts() },
    }
  }

  /** The batch ends; its call answers with what it did. */
  endBatch(): void {
    this.progress = { ...this.progress, batchRetry: null }
    this.batch?.resolve({ ...this.batchResult })
    this.batch = null
  }
}

export function skipRecord(id: number, fields: Partial<ArchiveSkip> = {}): ArchiveSkip {
  return {
    id,
    pageNumber: id + 2,
    cursorOffset: id * 10 + 30,
    offsetAdvance: 10,
    baseTime: 1_765_000_000,
    error: '读取动态失败：HTTP 502',
    skippedAt: 1_765_000_000 + id * 60,
    retryCount: 0,
    lastRetryAt: null,
    resolvedAt: null,
    recoveredRecords: 0,
    ...fields,
  }
}
