import { reactive, ref, type Ref } from 'vue'
import { clearArchivedFeeds, deleteArchivedFeeds } from '../api/qzone'
import type { ArchivedDynamic } from '../api/types'
import { toggleAll } from '../domain/archiveRules'
import { errorText } from '../shared/errorText'

export type DeleteMode = 'selected' | 'all'

/**
 * The dynamics chosen among those `shown`, and deleting them (or the whole archive) behind a
 * confirmation dialog; after a deletion `reload` reads the page again.
 */
export function useArchiveSelection(
  shown: Ref<ArchivedDynamic[]>,
  errorLine: Ref<string>,
  reload: () => Promise<void>,
) {
  const ids = ref<number[]>([])
  const deleting = ref(false)
  const deleteDialog = reactive({ visible: false, mode: 'selected' as DeleteMode })

  function toggleSelectAll(): void {
    ids.value = toggleAll(shown.value, ids.value)
  }

  function setSelected(id: number, selected: boolean): void {
    if (selected && !ids.value.includes(id)) ids.value = [...ids.value, id]
    if (!selected) ids.value = ids.value.filter((held) => held !== id)
  }

  function clear(): void {
    ids.value = []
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
      else await deleteArchivedFeeds([...ids.value])
      deleteDialog.visible = false
      await reload()
    } catch (reason) {
      errorLine.value = errorText(reason)
    } finally {
      deleting.value = false
    }
  }

  return { ids, deleting, deleteDialog, toggleSelectAll, setSelected, clear, openDelete, confirmDelete }
}
