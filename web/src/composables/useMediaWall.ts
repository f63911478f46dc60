import { getCurrentScope, nextTick, onScopeDispose, reactive, ref } from 'vue'
import { getArchivedFeed, listArchivedMedia, loadArchivedVideo } from '../api/qzone'
import type { ArchivedDynamic, MediaItem } from '../api/types'
import { MEDIA_BATCH } from '../domain/mediaRules'
import { convertFileSrc } from '../platform'
import { errorText } from '../shared/errorText'
import { useRequestGuard } from './useRequestGuard'

export interface MediaWallHooks {
  /** Loads one picture address (the page's picture loading), resolving once it has settled. */
  loadPicture(address: string, dynamicId?: number, pictureIndex?: number): Promise<void>
  /** New tiles are rendered: observe their picture slots. */
  tilesRendered(): void
}

/**
 * The media page's wall and its dialog. One list request runs at a time; a year change made
 * while one runs starts its own request at once and the older answer is dropped. Opening a
 * second tile while the first still loads drops the first one's answer in the same way. When the
 * scope ends, a list request under way is dropped and the dialog closes.
 */
export function useMediaWall(hooks: MediaWallHooks) {
  const items = ref<MediaItem[]>([])
  const years = ref<number[]>([])
  const year = ref(0)
  const total = ref(0)
  const loading = ref(false)
  const errorLine = ref('')
  const dialogVisible = ref(false)
  const detailLoading = ref(false)
  const detail = ref<ArchivedDynamic | null>(null)
  const detailVideo = reactive({ address: '', loading: false, error: '' })
  const listGuard = useRequestGuard()
  const detailGuard = useRequestGuard()

  const hasMore = () => items.value.length < total.value

  async function fetchItems(fresh: boolean): Promise<void> {
    const token = listGuard.begin()
    loading.value = true
    errorLine.value = ''
    try {
      const page = await listArchivedMedia(MEDIA_BATCH, fresh ? 0 : items.value.length, year.value || undefined)
      if (!listGuard.isCurrent(token)) return
      years.value = page.years
      total.value = page.total
      items.value = fresh ? page.items : [...items.value, ...page.items]
      await nextTick()
      hooks.tilesRendered()
    } catch (reason) {
      if (listGuard.isCurrent(token)) errorLine.value = `读取媒体失败：${errorText(reason)}`
    } finally {
      if (listGuard.isCurrent(token)) loading.value = false
    }
  }

  function loadFresh(): Promise<void> {
    if (loading.value) return Promise.resolve()
    return fetchItems(true)
  }

  function loadMore(): Promise<void> {
    if (loading.value || !hasMore()) return Promise.resolve()
    return fetchItems(false)
  }

  /** The wall of another year, from its first batch, even while a request for the old one runs. */
  function changeYear(next: number): Promise<void> {
    year.value = next
    return fetchItems(true)
  }

  function resetVideo(): void {
    detailVideo.address = ''
    detailVideo.loading = false
    detailVideo.error = ''
  }

  async function openItem(item: MediaItem): Promise<void> {
    const token = detailGuard.begin()
    dialogVisible.value = true
    detailLoading.value = true
    detail.value = null
    resetVideo()
    try {
      const dynamic = await getArchivedFeed(item.dynamicId)
      if (!detailGuard.isCurrent(token)) return
      detail.value = dynamic
      await Promise.allSettled(
        dynamic.pictureUrls.map((address, index) => hooks.loadPicture(address, dynamic.id, index)),
      )
      if (dynamic.videoCoverUrl) await hooks.loadPicture(dynamic.videoCoverUrl).catch(() => undefined)
    } catch (reason) {
      if (!detailGuard.isCurrent(token)) return
      errorLine.value = `读取原始动态失败：${errorText(reason)}`
      dialogVisible.value = false
    } finally {
      if (detailGuard.isCurrent(token)) detailLoading.value = false
    }
  }

  function closeDialog(): void {
    detailGuard.invalidate()
    dialogVisible.value = false
    detailLoading.value = false
    resetVideo()
  }

  async function playVideo(): Promise<void> {
    const dynamic = detail.value
    if (!dynamic?.videoUrl || detailVideo.loading) return
    const token = detailGuard.begin()
    detailVideo.loading = true
    detailVideo.error = ''
    try {
      const path = await loadArchivedVideo(dynamic.id)
      if (detailGuard.isCurrent(token)) detailVideo.address = convertFileSrc(path)
    } catch (reason) {
      if (detailGuard.isCurrent(token)) detailVideo.error = `视频加载失败：${errorText(reason)}`
    } finally {
      if (detailGuard.isCurrent(token)) detailVideo.loading = false
    }
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      listGuard.invalidate()
      closeDialog()
    })
  }

  return {
    items,
    years,
    year,
    total,
    loading,
    errorLine,
    dialogVisible,
    detailLoading,
    detail,
    detailVideo,
    hasMore,
    loadFresh,
    loadMore,
    changeYear,
    openItem,
    closeDialog,
    playVideo,
  }
}
