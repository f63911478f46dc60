import { computed, ref, type Ref } from 'vue'
import { listRecycleAlbums, listRecyclePhotos, loadRecyclePhotoPreview } from '../api/qzone'
import { errorText } from '../shared/errorText'
import { mapWithLimit } from '../shared/limitedMap'
import { mapAlbums, mapPhotos, type RecycleAlbum, type RecyclePhoto } from '../shared/recycleAnswers'

/** Previews requested at once; the next starts when one has answered. */
export const PREVIEW_REQUESTS_AT_ONCE = 4

/**
 * Failures as the recycle-bin page shows them: the back end's text unchanged, and the page's own
 * errors in their standard text form ("Error: " and the message).
 */
export const RECYCLE_FAILURE_TEXT = { errorAsString: true }

/**
 * The recycle bin's deleted albums and photos under the verified signature `pwd2sig`, the album
 * shown and the photos chosen. Failures go to the page's `error` line.
 */
export function useRecycleListing(pwd2sig: Ref<string>, error: Ref<string>) {
  const loading = ref(false)
  const albums = ref<RecycleAlbum[]>([])
  const photos = ref<RecyclePhoto[]>([])
  const selectedAlbum = ref('')
  const selection = ref<string[]>([])
  // Only the newest photo load may set the list and end the loading mark.
  let photoLoad = 0

  const currentAlbum = computed(() => albums.value.find((album) => album.id === selectedAlbum.value) ?? null)
  const allSelected = computed(() => photos.value.length > 0 && selection.value.length === photos.value.length)

  async function refreshRecycleBin(): Promise<void> {
    loading.value = true
    error.value = ''
    try {
      albums.value = mapAlbums(await listRecycleAlbums(pwd2sig.value))
    } catch (reason) {
      error.value = errorText(reason, RECYCLE_FAILURE_TEXT)
      loading.value = false
      return
    }
    await loadRecyclePhotos('')
  }

  async function loadRecyclePhotos(albumId: string): Promise<void> {
    const load = ++photoLoad
    loading.value = true
    error.value = ''
    selection.value = []
    selectedAlbum.value = albumId
    try {
      const listed = mapPhotos(await listRecyclePhotos(pwd2sig.value, albumId || undefined), albumId)
      if (load !== photoLoad) return
      photos.value = listed
      const previews = await mapWithLimit(listed, PREVIEW_REQUESTS_AT_ONCE, async (photo) => {
        if (photo.url === undefined || photo.url.startsWith('data:')) return photo.url
        try {
          return await loadRecyclePhotoPreview(photo.url)
        } catch {
          return photo.url
        }
      })
      if (load !== photoLoad) return
      photos.value = listed.map((photo, index) =>
        photo.url === undefined ? photo : { ...photo, url: previews[index] },
      )
    } catch (reason) {
      if (load === photoLoad) error.value = errorText(reason, RECYCLE_FAILURE_TEXT)
    } finally {
      if (load === photoLoad) loading.value = false
    }
  }

  function toggleSelectAll(): void {
    selection.value = allSelected.value ? [] : photos.value.map((photo) => photo.id)
  }

  function toggleSelected(id: string, chosen: boolean): void {
    const rest = selection.value.filter((selected) => selected !== id)
    selection.value = chosen ? [...rest, id] : rest
  }

  /** Forgets the lists and the selection (the signature is gone). */
  function clear(): void {
    photos.value = []
    albums.value = []
    selection.value = []
  }

  return {
    loading,
    albums,
    photos,
    selectedAlbum,
    selection,
    currentAlbum,
    allSelected,
    refreshRecycleBin,
    loadRecyclePhotos,
    toggleSelectAll,
    toggleSelected,
    clear,
  }
}

export type RecycleListing = ReturnType<typeof useRecycleListing>
