import { computed, getCurrentScope, nextTick, onScopeDispose, ref, type Ref } from 'vue'
import { countArchivedFeeds, listArchivedFeeds } from '../api/qzone'
import type { ArchiveCategory, ArchivedDynamic } from '../api/types'
import { DEFAULT_PAGE_SIZE, filterDynamics, firstRowForPageSize, pastEndFirstRow } from '../domain/archiveRules'
import { errorText } from '../shared/errorText'
import { useRequestGuard } from './useRequestGuard'

export interface ArchivePagingHooks {
  /** Step one of every load, and the end of the page: forget the media shown. */
  release(): void
  /** A new list has arrived. */
  listed(): void
  /** The cards of a new list are rendered. */
  cardsRendered(): void
}

/**
 * One page of one category of the archive, its count, and the search over that page. A load
 * overtaken by a newer one (a category or page click while it runs) is dropped when its answers
 * arrive; when the scope ends every load under way is dropped and the media are released.
 */
export function useArchivePaging(errorLine: Ref<string>, hooks: ArchivePagingHooks) {
  const category = ref<ArchiveCategory>('self')
  const firstRow = ref(0)
  const pageSize = ref(DEFAULT_PAGE_SIZE)
  const list = ref<ArchivedDynamic[]>([])
  const total = ref(0)
  const search = ref('')
  const loading = ref(false)
  const avatarStamp = ref(Date.now())
  const guard = useRequestGuard()

  const filtered = computed(() => filterDynamics(list.value, search.value))

  async function load(): Promise<void> {
    const token = guard.begin()
    hooks.release()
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
      hooks.listed()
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

  if (getCurrentScope()) {
    onScopeDispose(() => {
      guard.invalidate()
      hooks.release()
    })
  }

  return {
    category,
    firstRow,
    pageSize,
    list,
    total,
    search,
    loading,
    avatarStamp,
    filtered,
    load,
    changeCategory,
    changePage,
  }
}
