import { getCurrentInstance, onMounted, ref } from 'vue'
import { useAuthStore } from '../stores/auth'
import { useArchiveCards } from './useArchiveCards'
import { useArchiveExport } from './useArchiveExport'
import { useArchivePaging } from './useArchivePaging'
import { useArchiveSelection } from './useArchiveSelection'

export interface ArchiveBrowserHooks {
  /** Step one of every load: forget the pictures shown and stop observing their slots. */
  releasePictures(): void
  /** The cards of a new list (or a new search) are rendered: observe their picture slots. */
  cardsRendered(): void
}

/**
 * The archive page: paging through a category, the selection and deletion, export, and the
 * cards' own state, over one error line. On mount it reads the first page when signed in; when
 * the page goes, loads under way are dropped and the media released.
 */
export function useArchiveBrowser(hooks: ArchiveBrowserHooks) {
  const errorLine = ref('')
  const cards = useArchiveCards()
  const paging = useArchivePaging(errorLine, {
    release: () => {
      hooks.releasePictures()
      cards.releaseVideos()
    },
    listed: () => selection.clear(),
    cardsRendered: hooks.cardsRendered,
  })
  const selection = useArchiveSelection(paging.filtered, errorLine, paging.load)
  const htmlExport = useArchiveExport(paging.category, selection.ids, errorLine)

  if (getCurrentInstance()) {
    onMounted(() => {
      if (useAuthStore().loggedIn) void paging.load()
    })
  }

  return { errorLine, paging, selection, htmlExport, cards }
}
