import { Refusal, type FakeBackend } from './fakeBackend'

export interface DeletedPhoto {
  lloc: string
  albumid: string
  name: string
  pre?: string
  modifytime?: string
}

// A 1 x 1 PNG, tinted per photo by its data: address alone.
const PREVIEW =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaPhfDwAEhgHYWC3BCwAAAABJRU5ErkJggg=='

/**
 * Qzone's album recycle bin behind the back end's commands: the password window hands over a
 * signature after a number of empty checks, deleted albums and photos are listed as Qzone lists
 * them, and restored photos leave the bin. The user's current albums may or may not list a
 * newly created album.
 */
export class FakeRecycleBin {
  signature = 'sig-e2e'
  emptyChecks = 2
  deletedAlbums = [
    { albumid: 'del-trip', name: '旅行', num: 2 },
    { albumid: 'del-school', name: '毕业', num: 1 },
  ]
  photos: DeletedPhoto[] = [
    {
      lloc: 'p1',
      albumid: 'del-trip',
      name: '海边',
      pre: 'http://photo.localhost/p1.jpg',
      modifytime: '2026-11-02 10:20',
    },
    {
      lloc: 'p2',
      albumid: 'del-school',
      name: '操场',
      pre: 'http://photo.localhost/p2.jpg',
      modifytime: '2026-11-03 08:00',
    },
    {
      lloc: 'p3',
      albumid: 'del-trip',
      name: '山顶',
      pre: 'http://photo.localhost/p3.jpg',
      modifytime: '2026-11-04 18:45',
    },
  ]
  albums = [{ albumid: 'own-family', name: '家人', total: 12 }]
  /** Whether a created album shows up in the album list. */
  listsCreatedAlbums = false
  /** The id the create answer carries, or none. */
  createdAlbumId: string | null = 'own-new'
  /** Restores of chosen photos from this deleted album are refused. */
  refuseRestoreFrom: string | null = null
  readonly restored: { sourceAlbumId: string; targetAlbumId: string; photoIds: string[] }[] = []

  constructor(backend: FakeBackend) {
    let checks = 0
    backend
      .on('open_recycle_password_window', () => {
        checks = 0
        return null
      })
      .on('check_recycle_password', () => {
        checks += 1
        if (checks <= this.emptyChecks) return checks % 2 === 0 ? '' : null
        return this.signature
      })
      .on('close_recycle_password_window', () => null)
      .on('list_recycle_albums', (args) => this.guard(args) ?? { code: 0, data: { album: this.deletedAlbums } })
      .on('list_recycle_photos', (args) => {
        const refused = this.guard(args)
        if (refused) return refused
        const photos = args.albumId ? this.photos.filter((photo) => photo.albumid === args.albumId) : this.photos
        return { code: 0, data: { photo: photos } }
      })
      .on('load_recycle_photo_preview', () => PREVIEW)
      .on('list_qzone_albums', () => ({ code: 0, data: { album: this.albums } }))
      .on('create_qzone_album', (args) => {
        const id = this.createdAlbumId ?? `hidden-${this.albums.length}`
        if (this.listsCreatedAlbums) this.albums.push({ albumid: id, name: String(args.name), total: 0 })
        return this.createdAlbumId
          ? { code: 0, data: { album: { id: this.createdAlbumId } } }
          : { code: 0, message: '创建成功' }
      })
      .on('recover_recycle_photos', (args) => {
        const refused = this.guard(args)
        if (refused) return refused
        if (args.sourceAlbumId === this.refuseRestoreFrom) return new Refusal('恢复照片失败：QQ 空间返回错误 -3000')
        const ids = args.photoIds as string[]
        this.restored.push({
          sourceAlbumId: String(args.sourceAlbumId),
          targetAlbumId: String(args.targetAlbumId),
          photoIds: ids,
        })
        this.photos = this.photos.filter((photo) => !ids.includes(photo.lloc))
        return { code: 0 }
      })
      .on('recover_recycle_album', (args) => {
        const refused = this.guard(args)
        if (refused) return refused
        this.deletedAlbums = this.deletedAlbums.filter((album) => album.albumid !== args.albumId)
        this.photos = this.photos.filter((photo) => photo.albumid !== args.albumId)
        return { code: 0 }
      })
  }

  private guard(args: Record<string, unknown>): Refusal | undefined {
    return args.pwd2sig === this.signature ? undefined : new Refusal('独立密码验证已失效，请重新验证')
  }
}
