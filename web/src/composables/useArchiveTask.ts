import { computed, getCurrentInstance, onMounted, ref, watch } from 'vue'
import { storeToRefs } from 'pinia'
import {
  cancelFeedArchive,
  clearResolvedArchiveSkips,
  getArchiveProgress,
  listArchiveSkips,
  retryAllArchiveSkips,
  retryArchiveSkip,
  startFeedArchive,
} from '../api/qzone'
import type { ArchiveProgress, ArchiveSkip } from '../api/types'
import { getPageInterval } from '../shared/appSettings'
import { batchNotice, countdownText, isResolved, remainingSeconds } from '../shared/archiveTaskText'
import { errorText } from '../shared/errorText'
import { useAuthStore } from '../stores/auth'
import { usePolling } from './usePolling'

export const TASK_POLL_INTERVAL_MS = 600

export type SkipFilter = 'all' | 'pending' | 'resolved'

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

/**
 * The tasks page: the archive run of the signed-in account, its progress record and the skipped
 * positions. The back end never pushes, so the page polls both every 600 ms while work is under
 * way. Answers are applied in the order they were asked for: a slow answer that arrives after a
 * newer one is dropped.
 */
export function useArchiveTask() {
  const auth = useAuthStore()
  const { loggedIn } = storeToRefs(auth)

  const progress = ref<ArchiveProgress>(idleProgress())
  const skips = ref<ArchiveSkip[]>([])
  const retryingSkip = ref<number | null>(null)
  const notice = ref('')
  const filter = ref<SkipFilter>('all')
  const clearing = ref(false)
  const batchMark = ref(false)
  const stopRequested = ref(false)
  const now = ref(Date.now())

  // A batch retry started here whose call has not answered yet.
  let batchPending = false
  // Every request and every answer applied takes a number; older answers are dropped.
  let asked = 0
  let progressApplied = 0
  let skipsApplied = 0

  const polling = usePolling(TASK_POLL_INTERVAL_MS, () => {
    now.value = Date.now()
    void refresh()
  })

  const running = computed(() => progress.value.status === 'running')
  const limited = computed(() => progress.value.status === 'limited')
  const remaining = computed(() => remainingSeconds(progress.value.retryAt, now.value))
  const waiting = computed(() => limited.value && remaining.value > 0)
  const countdown = computed(() => countdownText(remaining.value))
  const pendingSkips = computed(() => skips.value.filter((skip) => !isResolved(skip)))
  const resolvedSkips = computed(() => skips.value.filter(isResolved))
  const shownSkips = computed(() => {
    if (filter.value === 'pending') return pendingSkips.value
    if (filter.value === 'resolved') return resolvedSkips.value
    return skips.value
  })

  const mainLabel = computed(() => {
    if (running.value) return '归档中…'
    if (batchMark.value) return '批量重试中…'
    if (waiting.value) return `请等待 ${countdown.value}`
    if (limited.value) return '继续归档'
    return '开始归档'
  })
  const mainDisabled = computed(() => running.value || batchMark.value || waiting.value || !loggedIn.value)
  const singleRetryRunning = computed(() => retryingSkip.value !== null)

  function applyProgress(answer: ArchiveProgress, number: number): void {
    if (number < progressApplied) return
    progressApplied = number
    progress.value = answer
  }

  async function refresh(): Promise<void> {
    const number = ++asked
    try {
      applyProgress(await getArchiveProgress(), number)
    } catch {
      // The previous record stays; the next tick asks again.
    }
    if (progress.value.batchRetry) {
      batchMark.value = true
    } else if (!batchPending) {
      batchMark.value = false
      stopRequested.value = false
    }
    if (!loggedIn.value) {
      skips.value = []
      return
    }
    try {
      const answer = await listArchiveSkips()
      if (number >= skipsApplied) {
        skipsApplied = number
        skips.value = answer
      }
    } catch {
      // The previous list stays.
    }
  }

  /** The page's first look: the state of the run, and polling while one goes on. */
  async function enter(): Promise<void> {
    await refresh()
    now.value = Date.now()
    const p = progress.value
    if (p.status === 'running' || p.status === 'limited' || batchMark.value || p.batchRetry) polling.start()
  }

  // The page that shows the task looks when it opens; its polling ends with it.
  if (getCurrentInstance()) onMounted(() => void enter())

  async function start(): Promise<void> {
    if (!loggedIn.value) return
    polling.start()
    try {
      const answer = await startFeedArchive(getPageInterval())
      applyProgress(answer, ++asked)
    } catch {
      // The progress record tells what happened.
      await refresh()
    }
    await refresh()
    now.value = Date.now()
    if (progress.value.status === 'limited') polling.start()
    else polling.stop()
  }

  async function cancel(): Promise<void> {
    try {
      await cancelFeedArchive()
    } catch {
      // The refresh shows whatever the run is doing.
    }
    await refresh()
  }

  async function retrySkip(id: number): Promise<void> {
    retryingSkip.value = id
    notice.value = ''
    try {
      notice.value = (await retryArchiveSkip(id)).message
    } catch (reason) {
      notice.value = errorText(reason)
    }
    retryingSkip.value = null
    await refresh()
  }

  async function clearResolved(): Promise<void> {
    clearing.value = true
    notice.value = ''
    try {
      const cleared = await clearResolvedArchiveSkips()
      notice.value = `已清理 ${cleared} 条已恢复记录`
      if (filter.value === 'resolved') filter.value = 'all'
    } catch (reason) {
      notice.value = errorText(reason)
    }
    clearing.value = false
    await refresh()
  }

  async function retryAll(): Promise<void> {
    batchMark.value = true
    batchPending = true
    notice.value = ''
    polling.start()
    try {
      const result = await retryAllArchiveSkips(getPageInterval())
      notice.value = batchNotice(result, stopRequested.value)
    } catch (reason) {
      notice.value = errorText(reason)
    }
    batchPending = false
    await refresh()
    if (!progress.value.batchRetry) {
      batchMark.value = false
      stopRequested.value = false
    }
    polling.stop()
  }

  function stopRetry(): void {
    if (stopRequested.value) return
    stopRequested.value = true
    cancelFeedArchive().catch(() => undefined)
  }

  // Signing out hides the skip list at once; signing in shows it with the next refresh.
  watch(loggedIn, (signedIn) => {
    if (!signedIn) skips.value = []
  })

  return {
    progress,
    skips,
    retryingSkip,
    notice,
    filter,
    clearing,
    batchMark,
    stopRequested,
    now,
    loggedIn,
    running,
    limited,
    remaining,
    waiting,
    countdown,
    pendingSkips,
    resolvedSkips,
    shownSkips,
    mainLabel,
    mainDisabled,
    singleRetryRunning,
    isPolling: polling.isRunning,
    refresh,
    enter,
    start,
    cancel,
    retrySkip,
    clearResolved,
    retryAll,
    stopRetry,
    openLogin: () => auth.openLogin(),
  }
}
