import { computed, ref } from 'vue'
import { storeToRefs } from 'pinia'
import {
  checkRecyclePassword,
  closeRecyclePasswordWindow,
  createQzoneAlbum,
  listQzoneAlbums,
  listRecycleAlbums,
  listRecyclePhotos,
  loadRecyclePhotoPreview,
  openRecyclePasswordWindow,
  recoverRecycleAlbum,
  recoverRecyclePhotos,
} from '../api/qzone'
import { errorText } from '../shared/errorText'
import { mapWithLimit } from '../shared/limitedMap'
import { albumIdFromAnswer, mapAlbums, mapPhotos, type RecycleAlbum, type RecyclePhoto } from '../shared/recycleAnswers'
import { useAuthStore } from '../stores/auth'
import { useRecycleSessionStore } from '../stores/recycleSession'

export const PASSWORD_CHECK_INTERVAL_MS = 1200
/** Pauses between the look-ups for a newly created album, and before restoring into it. */
export const NEW_ALBUM_LOOKUP_PAUSES_MS = [300, 600]
export const NEW_ALBUM_SETTLE_MS = 1800
/** Previews requested at once; the next starts when one has answered. */
export const PREVIEW_REQUESTS_AT_ONCE = 4

export type RestoreDestination = 'create' | 'existing'

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * Failures as the page shows them: the back end's text unchanged, and the page's own errors in
 * their standard text form ("Error: " and the message).
 */
const FAILURE_TEXT = { errorAsString: true }

/** The selected photos' ids grouped by their deleted album, in list order. */
export function groupBySourceAlbum(photos: RecyclePhoto[], selection: string[]): { sourceAlbumId: string; ids: string[] }[] {
  const chosen = new Set(selection)
  const groups = new Map<string, string[]>()
  for (const photo of photos) {
    if (!chosen.has(photo.id)) continue
    const ids = groups.get(photo.sourceAlbumId)
    if (ids) ids.push(photo.id)
    else groups.set(photo.sourceAlbumId, [photo.id])
  }
  return [...groups].map(([sourceAlbumId, ids]) => ({ sourceAlbumId, ids }))
}

/**
 * The album recycle-bin page: the independent-password check in its own window, the deleted
 * albums and photos, and restoring photos (into a new or an existing album) or whole albums.
 */
export function useRecycleBin() {
  const auth = useAuthStore()
  const session = useRecycleSessionStore()
  const { loggedIn, user } = storeToRefs(auth)
  const { pwd2sig } = storeToRefs(session)

  const verifying = ref(false)
  const loading = ref(false)
  const recovering = ref(false)
  const error = ref('')
  const albums = ref<RecycleAlbum[]>([])
  const photos = ref<RecyclePhoto[]>([])
  const selectedAlbum = ref('')
  const selection = ref<string[]>([])
  const restoreDialogVisible = ref(false)
  const destination = ref<RestoreDestination>('create')
  const newAlbumName = ref('恢复相册')
  const existingAlbums = ref<RecycleAlbum[]>([])
  const target = ref('')
  const existingLoading = ref(false)
  const existingError = ref('')
  const pendingAlbum = ref<RecycleAlbum | null>(null)
  const albumRestoring = ref(false)
  // The failure of the open restore dialog's restore, shown inside the dialog too: the page's
  // error line is behind the modal.
  const restoreError = ref('')

  let generation = 0
  // Only the newest photo load may set the list and end the loading mark.
  let photoLoad = 0

  const verified = computed(() => pwd2sig.value !== '')
  const currentAlbum = computed(() => albums.value.find((album) => album.id === selectedAlbum.value) ?? null)
  const allSelected = computed(() => photos.value.length > 0 && selection.value.length === photos.value.length)

  function signedInUin(): string {
    return user.value?.uin ?? ''
  }

  async function verifyPassword(): Promise<void> {
    if (!loggedIn.value) {
      void auth.openLogin()
      return
    }
    const run = ++generation
    const current = () => run === generation && verifying.value
    verifying.value = true
    error.value = ''
    try {
      await openRecyclePasswordWindow()
      while (current()) {
        const signature = await checkRecyclePassword()
        if (!current()) return
        if (typeof signature === 'string' && signature !== '') {
          session.setVerified(signature, signedInUin())
          verifying.value = false
          await closeRecyclePasswordWindow()
          await refreshRecycleBin()
          return
        }
        await sleep(PASSWORD_CHECK_INTERVAL_MS)
      }
    } catch (reason) {
      if (run !== generation) return
      error.value = errorText(reason, FAILURE_TEXT)
      verifying.value = false
    }
  }

  async function refreshRecycleBin(): Promise<void> {
    loading.value = true
    error.value = ''
    try {
      albums.value = mapAlbums(await listRecycleAlbums(pwd2sig.value))
    } catch (reason) {
      error.value = errorText(reason, FAILURE_TEXT)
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
      photos.value = listed.map((photo, index) => (photo.url === undefined ? photo : { ...photo, url: previews[index] }))
    } catch (reason) {
      if (load === photoLoad) error.value = errorText(reason, FAILURE_TEXT)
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

  function openRestoreDialog(): void {
    destination.value = 'existing'
    newAlbumName.value = '恢复相册'
    existingError.value = ''
    restoreError.value = ''
    restoreDialogVisible.value = true
    void switchDestination('existing')
  }

  async function switchDestination(to: RestoreDestination): Promise<void> {
    destination.value = to
    if (to !== 'existing' || existingLoading.value || existingAlbums.value.length > 0) return
    existingError.value = ''
    existingLoading.value = true
    try {
      existingAlbums.value = mapAlbums(await listQzoneAlbums())
      target.value = existingAlbums.value[0]?.id ?? ''
    } catch (reason) {
      existingAlbums.value = []
      target.value = ''
      existingError.value = '已有相册加载失败：' + errorText(reason, FAILURE_TEXT)
    } finally {
      existingLoading.value = false
    }
  }

  /** Creates the album and finds its id: in the album list if Qzone lists it soon, else in the answer. */
  async function createTargetAlbum(): Promise<string> {
    const name = newAlbumName.value.trim()
    if (name === '') throw new Error('请输入新相册名称')
    const known = new Set(mapAlbums(await listQzoneAlbums()).map((album) => album.id))
    const created = await createQzoneAlbum(name)
    for (let look = 0; look < 3; look += 1) {
      const found = mapAlbums(await listQzoneAlbums()).find((album) => album.name === name && !known.has(album.id))
      if (found) return found.id
      const pause = NEW_ALBUM_LOOKUP_PAUSES_MS[look]
      if (pause !== undefined) await sleep(pause)
    }
    const id = albumIdFromAnswer(created)
    if (id === '') throw new Error('相册已创建，但响应中缺少相册 ID，请刷新后重试')
    return id
  }

  async function confirmRestore(): Promise<void> {
    const groups = groupBySourceAlbum(photos.value, selection.value)
    recovering.value = true
    error.value = ''
    restoreError.value = ''
    try {
      let targetAlbum = target.value
      if (destination.value === 'create') {
        targetAlbum = await createTargetAlbum()
        await sleep(NEW_ALBUM_SETTLE_MS)
      } else if (targetAlbum === '') {
        throw new Error('请选择恢复目标相册')
      }
      for (const group of groups) {
        if (group.sourceAlbumId === '') throw new Error('照片缺少回收站来源相册 ID')
        await recoverRecyclePhotos(pwd2sig.value, group.sourceAlbumId, targetAlbum, group.ids)
      }
      restoreDialogVisible.value = false
      await loadRecyclePhotos(selectedAlbum.value)
    } catch (reason) {
      error.value = errorText(reason, FAILURE_TEXT)
      restoreError.value = error.value
    } finally {
      recovering.value = false
    }
  }

  function askAlbumRestore(): void {
    pendingAlbum.value = currentAlbum.value
    restoreError.value = ''
  }

  function dismissAlbumRestore(): void {
    if (!albumRestoring.value) pendingAlbum.value = null
  }

  async function confirmAlbumRestore(): Promise<void> {
    const album = pendingAlbum.value
    if (!album) return
    albumRestoring.value = true
    error.value = ''
    restoreError.value = ''
    try {
      await recoverRecycleAlbum(pwd2sig.value, album.id)
      pendingAlbum.value = null
      await refreshRecycleBin()
    } catch (reason) {
      error.value = errorText(reason, FAILURE_TEXT)
      restoreError.value = error.value
    } finally {
      albumRestoring.value = false
    }
  }

  function reverify(): void {
    session.clear()
    photos.value = []
    albums.value = []
    selection.value = []
  }

  function enter(): void {
    if (pwd2sig.value === '') return
    if (session.ownerUin === signedInUin()) void refreshRecycleBin()
    else session.clear()
  }

  function leave(): void {
    generation += 1
    verifying.value = false
    closeRecyclePasswordWindow().catch(() => undefined)
  }

  return {
    loggedIn,
    verified,
    verifying,
    loading,
    recovering,
    error,
    albums,
    photos,
    selectedAlbum,
    selection,
    currentAlbum,
    allSelected,
    restoreDialogVisible,
    destination,
    newAlbumName,
    existingAlbums,
    target,
    existingLoading,
    existingError,
    pendingAlbum,
    albumRestoring,
    restoreError,
    verifyPassword,
    refreshRecycleBin,
    loadRecyclePhotos,
    toggleSelectAll,
    toggleSelected,
    openRestoreDialog,
    switchDestination,
    confirmRestore,
    askAlbumRestore,
    dismissAlbumRestore,
    confirmAlbumRestore,
    reverify,
    enter,
    leave,
  }
}
