import { ref, type Ref } from 'vue'
import { createQzoneAlbum, listQzoneAlbums, recoverRecycleAlbum, recoverRecyclePhotos } from '../api/qzone'
import { errorText } from '../shared/errorText'
import { albumIdFromAnswer, mapAlbums, type RecycleAlbum, type RecyclePhoto } from '../shared/recycleAnswers'
import { RECYCLE_FAILURE_TEXT, type RecycleListing } from './useRecycleListing'

/** Pauses between the look-ups for a newly created album, and before restoring into it. */
export const NEW_ALBUM_LOOKUP_PAUSES_MS = [300, 600]
export const NEW_ALBUM_SETTLE_MS = 1800

export type RestoreDestination = 'create' | 'existing'

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/** The selected photos' ids grouped by their deleted album, in list order. */
export function groupBySourceAlbum(
  photos: RecyclePhoto[],
  selection: string[],
): { sourceAlbumId: string; ids: string[] }[] {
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
 * The dialog that restores the chosen photos into a new album or an existing one. A failure goes
 * to the page's `error` line and to the dialog's own `failure` line (the page's is behind it).
 */
export function usePhotoRestore(pwd2sig: Ref<string>, listing: RecycleListing, error: Ref<string>) {
  const visible = ref(false)
  const destination = ref<RestoreDestination>('create')
  const newAlbumName = ref('恢复相册')
  const existingAlbums = ref<RecycleAlbum[]>([])
  const target = ref('')
  const existingLoading = ref(false)
  const existingError = ref('')
  const recovering = ref(false)
  const failure = ref('')

  function open(): void {
    destination.value = 'existing'
    newAlbumName.value = '恢复相册'
    existingError.value = ''
    failure.value = ''
    visible.value = true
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
      existingError.value = '已有相册加载失败：' + errorText(reason, RECYCLE_FAILURE_TEXT)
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

  async function confirm(): Promise<void> {
    const groups = groupBySourceAlbum(listing.photos.value, listing.selection.value)
    recovering.value = true
    error.value = ''
    failure.value = ''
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
      visible.value = false
      await listing.loadRecyclePhotos(listing.selectedAlbum.value)
    } catch (reason) {
      error.value = errorText(reason, RECYCLE_FAILURE_TEXT)
      failure.value = error.value
    } finally {
      recovering.value = false
    }
  }

  return {
    visible,
    destination,
    newAlbumName,
    existingAlbums,
    target,
    existingLoading,
    existingError,
    recovering,
    failure,
    open,
    switchDestination,
    confirm,
  }
}

/**
 * The question before restoring the shown album as a whole. A failure goes to the page's `error`
 * line and to the dialog's `failure` line.
 */
export function useAlbumRestore(pwd2sig: Ref<string>, listing: RecycleListing, error: Ref<string>) {
  const pending = ref<RecycleAlbum | null>(null)
  const restoring = ref(false)
  const failure = ref('')

  function ask(): void {
    pending.value = listing.currentAlbum.value
    failure.value = ''
  }

  function dismiss(): void {
    if (!restoring.value) pending.value = null
  }

  async function confirm(): Promise<void> {
    const album = pending.value
    if (!album) return
    restoring.value = true
    error.value = ''
    failure.value = ''
    try {
      await recoverRecycleAlbum(pwd2sig.value, album.id)
      pending.value = null
      await listing.refreshRecycleBin()
    } catch (reason) {
      error.value = errorText(reason, RECYCLE_FAILURE_TEXT)
      failure.value = error.value
    } finally {
      restoring.value = false
    }
  }

  return { pending, restoring, failure, ask, dismiss, confirm }
}
