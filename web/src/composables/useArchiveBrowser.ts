import { computed, nextTick, reactive, ref } from 'vue'
import {
  clearArchivedFeeds,
  countArchivedFeeds,
  deleteArchivedFeeds,
  exportArchivedHtml,
  listArchivedFeeds,
  loadArchivedVideo,
} from '../api/qzone'
import type { ArchiveCategory, ArchivedDynamic } from '../api/types'
import {
  DEFAULT_PAGE_SIZE,
  exportFileName,
  filterDynamics,
  firstRowForPageSize,
  pastEndFirstRow,
  toggleAll,
} from '../domain/archiveRules'
import { convertFileSrc, saveDialog, writeFile } from '../platform'
import { errorText } from '../shared/errorText'
import { useRequestGuard } from './useRequestGuard'

export interface VideoState {
  address: string
  loading: boolean
  error: string
}

export interface ArchiveBrowserHooks {
  /** Step one of every load: forget the pictures shown and stop observing their slots. */
  releasePictures(): void
  /** The cards of a new list (or a new search) are rendered: observe their picture slots. */
  cardsRendered(): void
}

export type DeleteMode = 'selected' | 'all'

/**
 * The archive page's state and operations: one page of one category, its count, the search over
 * that page, the selection, export, deletion and video playback. A load overtaken by a newer one
 * (a category or page click while it runs) is dropped when its answers arrive.
 */
export function useArchiveBrowser(hooks: ArchiveBrowserHooks) {
  const category = ref<ArchiveCategory>('self')
  const firstRow = ref(0)
  const pageSize = ref(DEFAULT_PAGE_SIZE)
  const list = ref<ArchivedDynamic[]>([])
  const total = ref(0)
  const search = ref('')
  const selection = ref<number[]>([])
  const loading = ref(false)
  const exporting = ref(false)
  const deleting = ref(false)
  const errorLine = ref('')
  const deleteDialog = reactive({ visible: false, mode: 'selected' as DeleteMode })
  const avatarStamp = ref(Date.now())
  const expandedComments = reactive(new Set<number>())
  const expandedLikers = reactive(new Set<number>())
  const videos = reactive(new Map<number, VideoState>())
  const guard = useRequestGuard()

  const filtered = computed(() => filterDynamics(list.value, search.value))

  function releaseMedia(): void {
    hooks.releasePictures()
    for (const [id, state] of videos) {
      if (state.loading) videos.set(id, { address: '', loading: true, error: '' })
      else videos.delete(id)
    }
  }

  async function load(): Promise<void> {
    const token = guard.begin()
    releaseMedia()
    loading.value = true
    errorLine.value = ''
    try {
      const [rows, count] = await Promise.all([
        listArchivedFeeds(pageSize.value, firstRow.value, category.value),
        countArchivedFeeds(category.value),
      ])
      if (!guard.isCurrent(token)) return
      list.value = rows
      total.value = count
      selection.value = []
      avatarStamp.value = Date.now()
      const lastPage = pastEndFirstRow(rows.length, firstRow.value, count, pageSize.value)
      if (lastPage !== null) {
        firstRow.value = lastPage
        await load()
        return
      }
      await nextTick()
      if (guard.isCurrent(token)) hooks.cardsRendered()
    } catch (reason) {
      if (guard.isCurrent(token)) errorLine.value = errorText(reason)
    } finally {
      if (guard.isCurrent(token)) loading.value = false
    }
  }

  function changeCategory(word: ArchiveCategory): void {
    if (word === category.value) return
    category.value = word
    firstRow.value = 0
    search.value = ''
    void load()
  }

  /** The paginator's report: a new page, or a new page size that keeps the current first row's page. */
  function changePage(nextFirstRow: number, nextPageSize: number): void {
    if (nextPageSize !== pageSize.value) {
      firstRow.value = firstRowForPageSize(firstRow.value, nextPageSize)
      pageSize.value = nextPageSize
    } else {
      firstRow.value = nextFirstRow
    }
    void load()
    document.querySelector('.app-shell')?.scrollTo({ top: 0 })
  }

  function toggleSelectAll(): void {
    selection.value = toggleAll(filtered.value, selection.value)
  }

  function setSelected(id: number, selected: boolean): void {
    if (selected && !selection.value.includes(id)) selection.value = [...selection.value, id]
    if (!selected) selection.value = selection.value.filter((held) => held !== id)
  }

  async function exportHtml(selectedOnly: boolean): Promise<void> {
    if (exporting.value || (selectedOnly && selection.value.length === 0)) return
    exporting.value = true
    errorLine.value = ''
    try {
      const word = category.value
      const html = await exportArchivedHtml(word, selectedOnly ? [...selection.value] : undefined)
      const path = await saveDialog({
        defaultPath: exportFileName(word),
        filters: [{ name: 'HTML 网页', extensions: ['html'] }],
      })
      if (!path) return
      await writeFile(path, new TextEncoder().encode(html))
    } catch (reason) {
      errorLine.value = `导出失败：${errorText(reason)}`
    } finally {
      exporting.value = false
    }
  }

  function openDelete(mode: DeleteMode): void {
    deleteDialog.mode = mode
    deleteDialog.visible = true
  }

  async function confirmDelete(): Promise<void> {
    if (deleting.value) return
    deleting.value = true
    errorLine.value = ''
    try {
      if (deleteDialog.mode === 'all') await clearArchivedFeeds()
      else await deleteArchivedFeeds([...selection.value])
      deleteDialog.visible = false
      await load()
    } catch (reason) {
      errorLine.value = errorText(reason)
    } finally {
      deleting.value = false
    }
  }

  async function playVideo(dynamic: ArchivedDynamic): Promise<void> {
    if (!dynamic.videoUrl || videos.get(dynamic.id)?.loading) return
    const id = dynamic.id
    videos.set(id, { address: videos.get(id)?.address ?? '', loading: true, error: '' })
    try {
      const path = await loadArchivedVideo(id)
      videos.set(id, { address: convertFileSrc(path), loading: true, error: '' })
      await nextTick()
      const player = document.getElementById(`archive-video-${id}`) as HTMLVideoElement | null
      if (!player) throw '视频播放器创建失败'
      try {
        await player.play()
      } catch (reason) {
        throw `播放器无法播放该视频：${errorText(reason)}`
      }
    } catch (reason) {
      const held = videos.get(id)
      videos.set(id, { address: held?.address ?? '', loading: true, error: `视频加载失败：${errorText(reason)}` })
    } finally {
      const held = videos.get(id)
      if (held) videos.set(id, { ...held, loading: false })
    }
  }

  function toggle(set: Set<number>, id: number): void {
    if (set.has(id)) set.delete(id)
    else set.add(id)
  }

  function leave(): void {
    guard.invalidate()
    releaseMedia()
  }

  return {
    category,
    firstRow,
    pageSize,
    list,
    total,
    search,
    selection,
    loading,
    exporting,
    deleting,
    errorLine,
    deleteDialog,
    avatarStamp,
    expandedComments,
    expandedLikers,
    videos,
    filtered,
    load,
    changeCategory,
    changePage,
    toggleSelectAll,
    setSelected,
    exportHtml,
    openDelete,
    confirmDelete,
    playVideo,
    toggleComments: (id: number) => toggle(expandedComments, id),
    toggleLikers: (id: number) => toggle(expandedLikers, id),
    leave,
  }
}
