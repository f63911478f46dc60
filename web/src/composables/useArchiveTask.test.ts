import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope } from 'vue'
import type { ArchiveProgress, ArchiveSkip } from '../api/types'
import { createCommandFake, deferred, memoryStorage, Refusal } from '../testing/commandFake'

const backend = createCommandFake()
vi.mock('../platform/invoke', () => ({
  invoke: (...args: [string, Record<string, unknown>]) => backend.invoke(...args),
}))

const { useArchiveTask, idleProgress } = await import('./useArchiveTask')
const { useAuthStore } = await import('../stores/auth')

const NOW = Date.UTC(2026, 11, 13, 12, 0, 0)

function progress(fields: Partial<ArchiveProgress>): ArchiveProgress {
  return { ...idleProgress(), ...fields }
}

function skip(id: number, fields: Partial<ArchiveSkip> = {}): ArchiveSkip {
  return {
    id,
    pageNumber: id,
    cursorOffset: id * 10,
    offsetAdvance: 10,
    baseTime: 0,
    error: '读取动态失败：HTTP 502',
    skippedAt: NOW / 1000,
    retryCount: 0,
    lastRetryAt: null,
    resolvedAt: null,
    recoveredRecords: 0,
    ...fields,
  }
}

function signIn(): void {
  const auth = useAuthStore()
  auth.status = 'success'
  auth.user = { uin: '10001', nickname: '小明', avatarImage: null }
}

function progressPolls(): number {
  return backend.callsOf('get_archive_progress').length
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  vi.stubGlobal('localStorage', memoryStorage())
  setActivePinia(createPinia())
  backend.reset()
  backend.answer('get_archive_progress', progress({}))
  backend.answer('list_archive_skips', [])
})

afterEach(() => {
  vi.useRealTimers()
})

describe('starting a run', () => {
  it('polls every 600 ms while the start call is pending and stops when the run has ended', async () => {
    signIn()
    localStorage.setItem('tessaloom-page-interval', '4500')
    const run = deferred<ArchiveProgress>()
    backend.answer('start_feed_archive', () => run.promise)
    backend.answer('get_archive_progress', progress({ status: 'running', pages: 2, message: '正在读取第 3 页' }))
    const task = useArchiveTask()
    const started = task.start()
    await vi.advanceTimersByTimeAsync(1800)
    expect(progressPolls()).toBe(3)
    expect(task.mainLabel.value).toBe('归档中…')
    expect(task.mainDisabled.value).toBe(true)
    expect(backend.callsOf('start_feed_archive')).toEqual([{ intervalMs: 4500 }])

    const done = progress({ status: 'completed', pages: 5, message: '归档完成' })
    backend.answer('get_archive_progress', done)
    run.resolve(done)
    await started
    expect(task.progress.value.status).toBe('completed')
    expect(task.isPolling()).toBe(false)
    const polls = progressPolls()
    await vi.advanceTimersByTimeAsync(3000)
    expect(progressPolls()).toBe(polls)
  })

  it('keeps polling after a rate-limited end and counts down to 继续归档', async () => {
    signIn()
    const limited = progress({ status: 'limited', retryAt: NOW / 1000 + 599.5, message: '已达到频率上限' })
    backend.answer('start_feed_archive', limited)
    backend.answer('get_archive_progress', limited)
    const task = useArchiveTask()
    await task.start()
    expect(task.isPolling()).toBe(true)
    expect(task.mainLabel.value).toBe('请等待 10:00')
    await vi.advanceTimersByTimeAsync(600)
    expect(task.mainLabel.value).toBe('请等待 09:59')
    expect(task.mainDisabled.value).toBe(true)
    await vi.advanceTimersByTimeAsync(600_000)
    expect(task.waiting.value).toBe(false)
    expect(task.mainLabel.value).toBe('继续归档')
    expect(task.mainDisabled.value).toBe(false)
  })

  it('shows no text of its own for a refused start and leaves no timer', async () => {
    signIn()
    backend.answer('start_feed_archive', new Refusal('已有归档任务正在运行'))
    backend.answer('get_archive_progress', progress({ status: 'error', message: '读取动态失败：HTTP 500' }))
    const task = useArchiveTask()
    await task.start()
    expect(task.progress.value.message).toBe('读取动态失败：HTTP 500')
    expect(task.notice.value).toBe('')
    expect(task.isPolling()).toBe(false)
  })

  it('does nothing while signed out', async () => {
    const task = useArchiveTask()
    await task.start()
    expect(backend.commands()).toEqual([])
    expect(task.mainDisabled.value).toBe(true)
  })

  it('leaves no polling timer behind when the page is left while the start call is pending', async () => {
    signIn()
    const run = deferred<ArchiveProgress>()
    const limited = progress({ status: 'limited', retryAt: NOW / 1000 + 600 })
    backend.answer('start_feed_archive', () => run.promise)
    backend.answer('get_archive_progress', limited)
    const page = effectScope()
    const task = page.run(() => useArchiveTask())!
    const started = task.start()
    await vi.advanceTimersByTimeAsync(600)
    page.stop()
    run.resolve(limited)
    await started
    expect(task.isPolling()).toBe(false)
    const polls = progressPolls()
    await vi.advanceTimersByTimeAsync(6000)
    expect(progressPolls()).toBe(polls)
  })

  it('drops a progress answer that arrives after a newer one', async () => {
    signIn()
    const slow = deferred<ArchiveProgress>()
    backend.answer('get_archive_progress', () => slow.promise, progress({ status: 'completed', message: '归档完成' }))
    const task = useArchiveTask()
    const first = task.refresh()
    await task.refresh()
    slow.resolve(progress({ status: 'running', message: '正在读取第 1 页' }))
    await first
    expect(task.progress.value.status).toBe('completed')
  })
})

describe('entering the page', () => {
  it.each([
    { name: 'a running run', record: progress({ status: 'running' }), polls: true },
    { name: 'a rate-limited run', record: progress({ status: 'limited', retryAt: NOW / 1000 + 60 }), polls: true },
    {
      name: 'a batch retry',
      record: progress({ batchRetry: { current: 1, total: 3, recovered: 0, failed: 0, recoveredRecords: 0 } }),
      polls: true,
    },
    { name: 'a finished run', record: progress({ status: 'completed' }), polls: false },
  ])('with $name polls: $polls', async ({ record, polls }) => {
    signIn()
    backend.answer('get_archive_progress', record)
    const page = effectScope()
    const task = page.run(() => useArchiveTask())!
    await task.enter()
    expect(task.isPolling()).toBe(polls)
    page.stop()
    expect(task.isPolling()).toBe(false)
  })

  it('follows a batch begun on an earlier visit until it ends, then restores the main button', async () => {
    signIn()
    const batch = { current: 1, total: 3, recovered: 1, failed: 0, recoveredRecords: 4 }
    backend.answer('get_archive_progress', progress({ batchRetry: batch }))
    const task = useArchiveTask()
    await task.enter()
    expect(task.batchMark.value).toBe(true)
    expect(task.mainLabel.value).toBe('批量重试中…')
    backend.answer('get_archive_progress', progress({ message: '批量重试完成' }))
    await vi.advanceTimersByTimeAsync(600)
    expect(task.batchMark.value).toBe(false)
    expect(task.mainLabel.value).toBe('开始归档')
  })

  it('lists no skips while signed out and hides them on signing out', async () => {
    backend.answer('list_archive_skips', [skip(1)])
    const task = useArchiveTask()
    await task.enter()
    expect(backend.callsOf('list_archive_skips')).toHaveLength(0)
    signIn()
    await task.refresh()
    expect(task.skips.value).toHaveLength(1)
    await useAuthStore().logout()
    await vi.advanceTimersByTimeAsync(0)
    expect(task.skips.value).toEqual([])
  })
})

describe('skipped positions', () => {
  it('filters pending and resolved skips', async () => {
    signIn()
    backend.answer('list_archive_skips', [skip(1), skip(2, { resolvedAt: NOW / 1000 }), skip(3)])
    const task = useArchiveTask()
    await task.refresh()
    task.filter.value = 'pending'
    expect(task.shownSkips.value.map((s) => s.id)).toEqual([1, 3])
    task.filter.value = 'resolved'
    expect(task.shownSkips.value.map((s) => s.id)).toEqual([2])
  })

  it.each([
    [
      'the back end message of a retry that ran',
      { success: false, message: '重试仍然失败：HTTP 502', recoveredRecords: 0 },
      '重试仍然失败：HTTP 502',
    ],
    ['the text of a refused retry', new Refusal('已有归档任务正在运行'), '已有归档任务正在运行'],
  ])('a single retry shows %s', async (_name, answer, notice) => {
    signIn()
    backend.answer('retry_archive_skip', answer)
    const task = useArchiveTask()
    const retrying = task.retrySkip(7)
    expect(task.retryingSkip.value).toBe(7)
    await retrying
    expect(backend.callsOf('retry_archive_skip')).toEqual([{ id: 7 }])
    expect(task.notice.value).toBe(notice)
    expect(task.retryingSkip.value).toBeNull()
  })

  it('clearing resolved skips reports the number and leaves the resolved filter', async () => {
    signIn()
    backend.answer('clear_resolved_archive_skips', 2)
    const task = useArchiveTask()
    task.filter.value = 'resolved'
    await task.clearResolved()
    expect(task.notice.value).toBe('已清理 2 条已恢复记录')
    expect(task.filter.value).toBe('all')
    expect(task.clearing.value).toBe(false)
  })
})

describe('batch retry', () => {
  it('polls while the batch runs and reports the result', async () => {
    signIn()
    const batch = deferred()
    backend.answer('retry_all_archive_skips', () => batch.promise)
    backend.answer(
      'get_archive_progress',
      progress({ batchRetry: { current: 1, total: 2, recovered: 0, failed: 0, recoveredRecords: 0 } }),
    )
    const task = useArchiveTask()
    const retrying = task.retryAll()
    await vi.advanceTimersByTimeAsync(1200)
    expect(progressPolls()).toBe(2)
    expect(task.batchMark.value).toBe(true)
    backend.answer('get_archive_progress', progress({}))
    batch.resolve({ total: 2, recovered: 2, failed: 0, recoveredRecords: 6 })
    await retrying
    expect(backend.callsOf('retry_all_archive_skips')).toEqual([{ intervalMs: 3000 }])
    expect(task.notice.value).toBe('批量重试完成：共 2 条，成功恢复 2 条，找回 6 条接口记录')
    expect(task.batchMark.value).toBe(false)
    expect(task.isPolling()).toBe(false)
  })

  it('stops once on request and reports what was recovered', async () => {
    signIn()
    const batch = deferred()
    backend.answer('retry_all_archive_skips', () => batch.promise)
    const task = useArchiveTask()
    const retrying = task.retryAll()
    task.stopRetry()
    task.stopRetry()
    expect(task.stopRequested.value).toBe(true)
    expect(backend.callsOf('cancel_feed_archive')).toHaveLength(1)
    batch.resolve({ total: 5, recovered: 1, failed: 0, recoveredRecords: 2 })
    await retrying
    expect(task.notice.value).toBe('已停止批量重试：本次恢复 1 条')
    expect(task.stopRequested.value).toBe(false)
  })

  it('shows the refusal of a batch while another runs', async () => {
    signIn()
    backend.answer('retry_all_archive_skips', new Refusal('批量重试正在进行'))
    const task = useArchiveTask()
    await task.retryAll()
    expect(task.notice.value).toBe('批量重试正在进行')
    expect(task.batchMark.value).toBe(false)
  })
})
