/**
 * Reading Qzone's recycle-bin and album answers, which the back end passes on unchanged. Qzone
 * puts its lists under `data` or at the top and names their members in several ways, so every
 * look-up tries a list of keys.
 */
import type { QzoneAnswer } from '../api/types'

/** A deleted album of the recycle bin, or one of the user's current albums. */
export interface RecycleAlbum {
  id: string
  name: string
  count: number
}

/** A deleted photo. */
export interface RecyclePhoto {
  id: string
  /** The deleted album it came from; may be empty. */
  sourceAlbumId: string
  name: string
  /** The address shown, or a data: URL once its preview has arrived. */
  url?: string
  /** Shown as received. */
  deletedAt?: string
}

type Entry = Record<string, unknown>

function isObject(value: unknown): value is Entry {
  return typeof value === 'object' && value !== null
}

/** The value when it is an object (arrays included), otherwise an empty object. */
export function objectOrEmpty(value: unknown): Entry {
  return isObject(value) ? value : {}
}

/**
 * The first list found under the keys, looked up in `data` first and at the top only when `data`
 * has nothing (absent or null) under that key. A non-list under `data` hides the top's member.
 */
export function pickList(answer: unknown, keys: string[]): Entry[] {
  const top = objectOrEmpty(answer)
  const data = objectOrEmpty(top.data)
  for (const key of keys) {
    const value = data[key] ?? top[key]
    if (Array.isArray(value)) return value.map(objectOrEmpty)
  }
  return []
}

/** The first member among the keys that is neither absent nor null, as text. */
export function pickText(entry: Entry, keys: string[]): string {
  for (const key of keys) {
    const value = entry[key]
    if (value !== undefined && value !== null) return String(value)
  }
  return ''
}

export function mapAlbums(answer: QzoneAnswer | unknown): RecycleAlbum[] {
  return pickList(answer, ['album', 'albums', 'albumList'])
    .map((entry) => {
      const countText = pickText(entry, ['num', 'photoNum', 'total'])
      return {
        id: pickText(entry, ['albumid', 'albumId', 'id']),
        name: pickText(entry, ['name', 'albumname', 'title']) || '未命名相册',
        count: countText === '' ? 0 : Number(countText),
      }
    })
    .filter((album) => album.id !== '')
}

export function mapPhotos(answer: QzoneAnswer | unknown, albumId: string): RecyclePhoto[] {
  return pickList(answer, ['photo', 'photos', 'photoList', 'list'])
    .map((entry) => {
      const photo: RecyclePhoto = {
        id: pickText(entry, ['lloc', 'photoId', 'photoid', 'id']),
        sourceAlbumId: pickText(entry, ['albumid', 'albumId']) || albumId,
        name: pickText(entry, ['name', 'photoName', 'title']) || '照片',
      }
      const url = pickText(entry, ['pre', 'url', 'origin_url', 'rawUrl'])
      if (url !== '') photo.url = url
      const deletedAt = pickText(entry, ['modifytime', 'deleteTime', 'deltime'])
      if (deletedAt !== '') photo.deletedAt = deletedAt
      return photo
    })
    .filter((photo) => photo.id !== '')
}

/** The id of a newly created album as its create answer gives it, or empty text. */
export function albumIdFromAnswer(answer: QzoneAnswer | unknown): string {
  const top = objectOrEmpty(answer)
  const data = objectOrEmpty(top.data)
  const places = [top, data, objectOrEmpty(data.album), objectOrEmpty(top.album)]
  for (const place of places) {
    const id = pickText(place, ['albumid', 'albumId', 'id'])
    if (id !== '') return id
  }
  return ''
}

/** The small line under a deleted album in the album column. */
export function albumCountText(album: RecycleAlbum): string {
  return album.count === 0 || Number.isNaN(album.count) ? '回收站相册' : `${album.count} 张`
}
