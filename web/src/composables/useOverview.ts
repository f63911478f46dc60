import { onScopeDispose, reactive, ref, watch, type Ref } from 'vue'
import { getArchiveOverview, getArchiveProgress, getInteractionRanking, listArchivedFeeds } from '../api/qzone'
import type { ArchiveOverview, ArchiveProgress, ArchivedDynamic, InteractionRankingEntry } from '../api/types'
import { fetchAvatar } from '../shared/avatarFetch'
import { EMPTY_OVERVIEW, avatarUins, idleProgress } from '../domain/overviewRules'
import { useRequestGuard } from './useRequestGuard'

/**
 * The overview page's data: loaded on entry and again whenever the sign-in state changes. A load
 * that a later one (or a sign-out) has overtaken changes nothing when its answers arrive.
 */
export function useOverview(loggedIn: Ref<boolean>) {
  const overview = ref<ArchiveOverview>({ ...EMPTY_OVERVIEW })
  const progress = ref<ArchiveProgress>(idleProgress())
  const recent = ref<ArchivedDynamic[]>([])
  const ranking = ref<InteractionRankingEntry[]>([])
  const loading = ref(false)
  const avatars = reactive(new Map<string, string>())
  const guard = useRequestGuard()

  function releaseAvatars(): void {
    for (const address of avatars.values()) URL.revokeObjectURL(address)
    avatars.clear()
  }

  async function loadAvatar(uin: string, token: number): Promise<void> {
    if (!uin || avatars.has(uin)) return
    try {
      const address = await fetchAvatar(uin)
      if (guard.isCurrent(token) && !avatars.has(uin)) avatars.set(uin, address)
      else URL.revokeObjectURL(address)
    } catch (reason) {
      console.warn(`QQ ${uin} 头像加载失败`, reason)
    }
  }

  async function load(): Promise<void> {
    const token = guard.begin()
    releaseAvatars()
    if (!loggedIn.value) {
      overview.value = { ...EMPTY_OVERVIEW }
      recent.value = []
      ranking.value = []
      loading.value = false
      return
    }
    loading.value = true
    try {
      const [totals, firstThree, state, top] = await Promise.all([
        getArchiveOverview(),
        listArchivedFeeds(3, 0, 'self'),
        getArchiveProgress(),
        getInteractionRanking(8),
      ])
      if (!guard.isCurrent(token)) return
      overview.value = totals
      recent.value = firstThree
      progress.value = state
      ranking.value = top
      await Promise.all(avatarUins(firstThree, top).map((uin) => loadAvatar(uin, token)))
    } catch {
      // The page keeps what it showed before.
    } finally {
      if (guard.isCurrent(token)) loading.value = false
    }
  }

  watch(loggedIn, () => void load())
  onScopeDispose(() => {
    guard.invalidate()
    releaseAvatars()
  })

  return { overview, progress, recent, ranking, loading, avatars, load }
}
