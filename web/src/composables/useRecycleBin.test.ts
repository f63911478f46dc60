import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { effectScope } from 'vue'
import { createCommandFake, deferred, Refusal } from '../testing/commandFake'

const backend = createCommandFake()
vi.mock('../platform/invoke', () => ({
  invoke: (...args: [string, Record<string, unknown>]) => backend.invoke(...args),
}))

const { useRecycleBin } = await import('./useRecycleBin')
const { groupBySourceAlbum } = await import('./useRecycleRestore')
const { useAuthStore } = await import('../stores/auth')
const { useRecycleSessionStore } = await import('../stores/recycleSession')

const ALBUMS = {
  data: {
    album: [
      { albumid: 'del-a', name: '旅行', num: 2 },
      { albumid: 'del-b', name: '毕业', num: 0 },
    ],
  },
}
const PHOTOS = {
  data: {
    photo: [
      { lloc: 'p1', albumid: 'del-a', name: '海边', pre: 'http://photo.localhost/p1' },
      { lloc: 'p2', albumid: 'del-b', name: '操场', pre: 'data:image/png;base64,AA==' },
      { lloc: 'p3', albumid: 'del-a', name: '山顶', pre: 'http://photo.localhost/p3' },
    ],
  },
}

function signIn(uin = '10001'): void {
  const auth = useAuthStore()
  auth.status = 'success'
  auth.user = { uin, nickname: '小明', avatarImage: null }
}

function verified(): ReturnType<typeof useRecycleBin> {
  signIn()
  useRecycleSessionStore().setVerified('sig-1', '10001')
  return useRecycleBin()
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  backend.reset()
  backend.answer('list_recycle_albums', ALBUMS)
  backend.answer('list_recycle_photos', PHOTOS)
  backend.answer('load_recycle_photo_preview', ({ imageUrl }: Record<string, unknown>) =>
    imageUrl === 'http://photo.localhost/p3' ? new Refusal('预览失败') : 'data:image/jpeg;base64,UDE=',
  )
})

afterEach(() => {
  vi.useRealTimers()
})

describe('verification', () => {
  it('keeps checking every 1200 ms through empty answers, then reads the recycle bin', async () => {
    signIn()
    backend.answer('check_recycle_password', null, '', 'sig-9')
    const bin = useRecycleBin()
    const verifying = bin.verification.verifyPassword()
    await vi.advanceTimersByTimeAsync(0)
    expect(backend.commands()).toEqual(['open_recycle_password_window', 'check_recycle_password'])
    expect(bin.verification.verifying.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1199)
    expect(backend.callsOf('check_recycle_password')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(backend.callsOf('check_recycle_password')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1200)
    await verifying
    expect(useRecycleSessionStore().pwd2sig).toBe('sig-9')
    expect(useRecycleSessionStore().ownerUin).toBe('10001')
    expect(bin.verification.verifying.value).toBe(false)
    expect(backend.commands().slice(4)).toEqual([
      'close_recycle_password_window',
      'list_recycle_albums',
      'list_recycle_photos',
      'load_recycle_photo_preview',
      'load_recycle_photo_preview',
    ])
    expect(bin.listing.albums.value.map((album) => album.name)).toEqual(['旅行', '毕业'])
  })

  it('opens the sign-in dialog instead while signed out', async () => {
    backend.answer('start_qr_login', new Refusal('网络不可用'))
    const bin = useRecycleBin()
    await bin.verification.verifyPassword()
    expect(useAuthStore().dialogVisible).toBe(true)
    expect(backend.commands()).not.toContain('open_recycle_password_window')
  })

  it('stops checking when the page is left and closes the window', async () => {
    signIn()
    backend.answer('check_recycle_password', null)
    const page = effectScope()
    const bin = page.run(() => useRecycleBin())!
    const verifying = bin.verification.verifyPassword()
    await vi.advanceTimersByTimeAsync(2400)
    page.stop()
    await vi.advanceTimersByTimeAsync(6000)
    await verifying
    expect(backend.callsOf('check_recycle_password')).toHaveLength(3)
    expect(backend.commands().at(-1)).toBe('close_recycle_password_window')
  })

  it('shows the text of a failed check and ends verifying', async () => {
    signIn()
    backend.answer('open_recycle_password_window', new Refusal('打开独立密码窗口失败：x'))
    const bin = useRecycleBin()
    await bin.verification.verifyPassword()
    expect(bin.error.value).toBe('打开独立密码窗口失败：x')
    expect(bin.verification.verifying.value).toBe(false)
  })
})

describe('entering the page', () => {
  it('reads the recycle bin at once with a signature of the same user', async () => {
    const bin = verified()
    bin.verification.resume()
    await vi.advanceTimersByTimeAsync(0)
    expect(backend.callsOf('list_recycle_albums')).toEqual([{ pwd2sig: 'sig-1' }])
    expect(backend.callsOf('list_recycle_photos')).toEqual([{ pwd2sig: 'sig-1' }])
  })

  it('forgets the signature of another user', () => {
    signIn('20002')
    useRecycleSessionStore().setVerified('sig-1', '10001')
    const bin = useRecycleBin()
    bin.verification.resume()
    expect(bin.verification.verified.value).toBe(false)
    expect(backend.commands()).toEqual([])
  })
})

describe('photos', () => {
  it('swaps in the previews once all have settled, keeping failed and data: addresses', async () => {
    const bin = verified()
    const previews = deferred<string>()
    backend.answer('load_recycle_photo_preview', ({ imageUrl }: Record<string, unknown>) =>
      imageUrl === 'http://photo.localhost/p1' ? previews.promise : new Refusal('预览失败'),
    )
    const loading = bin.listing.loadRecyclePhotos('')
    await vi.advanceTimersByTimeAsync(0)
    expect(bin.listing.photos.value.map((photo) => photo.url)).toEqual([
      'http://photo.localhost/p1',
      'data:image/png;base64,AA==',
      'http://photo.localhost/p3',
    ])
    expect(backend.callsOf('load_recycle_photo_preview').map((args) => args.imageUrl)).toEqual([
      'http://photo.localhost/p1',
      'http://photo.localhost/p3',
    ])
    previews.resolve('data:image/jpeg;base64,UDE=')
    await loading
    expect(bin.listing.photos.value.map((photo) => photo.url)).toEqual([
      'data:image/jpeg;base64,UDE=',
      'data:image/png;base64,AA==',
      'http://photo.localhost/p3',
    ])
    expect(bin.listing.loading.value).toBe(false)
  })

  it('requests at most four previews at once, the next as one answers', async () => {
    const bin = verified()
    const photo = (n: number) => ({
      lloc: `q${n}`,
      albumid: 'del-a',
      name: `照片${n}`,
      pre: `http://photo.localhost/q${n}`,
    })
    backend.answer('list_recycle_photos', { data: { photo: Array.from({ length: 10 }, (_, n) => photo(n)) } })
    const pending = new Map<string, ReturnType<typeof deferred<string>>>()
    let waiting = 0
    let most = 0
    backend.answer('load_recycle_photo_preview', ({ imageUrl }: Record<string, unknown>) => {
      const answer = deferred<string>()
      pending.set(String(imageUrl), answer)
      most = Math.max(most, ++waiting)
      return answer.promise.finally(() => --waiting)
    })
    const requested = () => backend.callsOf('load_recycle_photo_preview').map((args) => args.imageUrl)
    const loading = bin.listing.loadRecyclePhotos('')
    await vi.advanceTimersByTimeAsync(0)
    expect(requested()).toEqual([0, 1, 2, 3].map((n) => `http://photo.localhost/q${n}`))
    pending.get('http://photo.localhost/q2')!.resolve('data:image/jpeg;base64,UTI=')
    await vi.advanceTimersByTimeAsync(0)
    expect(requested()).toHaveLength(5)
    expect(requested()[4]).toBe('http://photo.localhost/q4')
    // The others fail round after round while q7 keeps its lane.
    for (let round = 0; round < 10; ++round) {
      for (const [address, answer] of pending) if (address !== 'http://photo.localhost/q7') answer.reject('预览失败')
      await vi.advanceTimersByTimeAsync(0)
    }
    expect(requested()).toHaveLength(10)
    pending.get('http://photo.localhost/q7')!.resolve('data:image/jpeg;base64,UTc=')
    await loading
    expect(most).toBe(4)
    expect(bin.listing.photos.value.map((p) => p.url)).toEqual(
      Array.from({ length: 10 }, (_, n) =>
        n === 2
          ? 'data:image/jpeg;base64,UTI='
          : n === 7
            ? 'data:image/jpeg;base64,UTc='
            : `http://photo.localhost/q${n}`,
      ),
    )
  })

  it('keeps the newest of two overlapping album loads', async () => {
    const bin = verified()
    const slow = deferred()
    backend.answer('list_recycle_photos', () => slow.promise, { data: { photo: [{ lloc: 'b1', name: '毕业照' }] } })
    const first = bin.listing.loadRecyclePhotos('del-a')
    await bin.listing.loadRecyclePhotos('del-b')
    slow.resolve(PHOTOS)
    await first
    expect(bin.listing.selectedAlbum.value).toBe('del-b')
    expect(bin.listing.photos.value.map((photo) => [photo.id, photo.sourceAlbumId])).toEqual([['b1', 'del-b']])
    expect(bin.listing.loading.value).toBe(false)
  })

  it('selects all and none', async () => {
    const bin = verified()
    await bin.listing.loadRecyclePhotos('')
    bin.listing.toggleSelectAll()
    expect(bin.listing.selection.value).toEqual(['p1', 'p2', 'p3'])
    expect(bin.listing.allSelected.value).toBe(true)
    bin.listing.toggleSelectAll()
    expect(bin.listing.selection.value).toEqual([])
  })

  it('groups the selection by deleted album in the order the albums first come', () => {
    const photos = [
      { id: 'p1', sourceAlbumId: 'b', name: '' },
      { id: 'p2', sourceAlbumId: 'a', name: '' },
      { id: 'p3', sourceAlbumId: 'b', name: '' },
      { id: 'p4', sourceAlbumId: 'a', name: '' },
    ]
    expect(groupBySourceAlbum(photos, ['p4', 'p3', 'p2'])).toEqual([
      { sourceAlbumId: 'a', ids: ['p2', 'p4'] },
      { sourceAlbumId: 'b', ids: ['p3'] },
    ])
  })
})

describe('restoring chosen photos', () => {
  async function withSelection(): Promise<ReturnType<typeof useRecycleBin>> {
    const bin = verified()
    await bin.listing.refreshRecycleBin()
    bin.listing.toggleSelectAll()
    backend.reset()
    backend.answer('list_recycle_photos', PHOTOS)
    return bin
  }

  it('into a new album Qzone never lists, using the id of the create answer', async () => {
    const bin = await withSelection()
    backend.answer('list_qzone_albums', { data: { album: [{ albumid: 'old', name: '恢复相册' }] } })
    backend.answer('create_qzone_album', { code: 0, data: { album: { id: 'new-1' } } })
    bin.photoRestore.destination.value = 'create'
    const restoring = bin.photoRestore.confirm()
    await vi.advanceTimersByTimeAsync(0)
    expect(backend.callsOf('list_qzone_albums')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(300)
    expect(backend.callsOf('list_qzone_albums')).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(600)
    expect(backend.callsOf('list_qzone_albums')).toHaveLength(4)
    expect(backend.callsOf('recover_recycle_photos')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1800)
    await restoring
    expect(backend.callsOf('create_qzone_album')).toEqual([{ name: '恢复相册' }])
    expect(backend.callsOf('recover_recycle_photos')).toEqual([
      { pwd2sig: 'sig-1', sourceAlbumId: 'del-a', targetAlbumId: 'new-1', photoIds: ['p1', 'p3'] },
      { pwd2sig: 'sig-1', sourceAlbumId: 'del-b', targetAlbumId: 'new-1', photoIds: ['p2'] },
    ])
    expect(bin.photoRestore.visible.value).toBe(false)
  })

  it('takes a new album from the list as soon as Qzone lists it', async () => {
    const bin = await withSelection()
    backend.answer(
      'list_qzone_albums',
      { data: { album: [] } },
      { data: { album: [] } },
      { data: { album: [{ albumid: 'listed', name: '春游' }] } },
    )
    backend.answer('create_qzone_album', { albumid: 'from-answer' })
    bin.photoRestore.destination.value = 'create'
    bin.photoRestore.newAlbumName.value = '  春游 '
    const restoring = bin.photoRestore.confirm()
    await vi.advanceTimersByTimeAsync(300 + 1800)
    await restoring
    expect(backend.callsOf('create_qzone_album')).toEqual([{ name: '春游' }])
    expect(backend.callsOf('recover_recycle_photos').map((args) => args.targetAlbumId)).toEqual(['listed', 'listed'])
  })

  it.each([
    {
      name: 'a name of only spaces',
      setUp: (bin: ReturnType<typeof useRecycleBin>) => {
        bin.photoRestore.destination.value = 'create'
        bin.photoRestore.newAlbumName.value = '   '
      },
      error: 'Error: 请输入新相册名称',
      calls: [] as string[],
    },
    {
      name: 'a created album without an id',
      setUp: (bin: ReturnType<typeof useRecycleBin>) => {
        backend.answer('list_qzone_albums', { data: { album: [] } })
        backend.answer('create_qzone_album', { code: 0 })
        bin.photoRestore.destination.value = 'create'
      },
      error: 'Error: 相册已创建，但响应中缺少相册 ID，请刷新后重试',
      calls: ['list_qzone_albums', 'create_qzone_album', 'list_qzone_albums', 'list_qzone_albums', 'list_qzone_albums'],
    },
    {
      name: 'no existing album chosen',
      setUp: (bin: ReturnType<typeof useRecycleBin>) => {
        bin.photoRestore.destination.value = 'existing'
        bin.photoRestore.target.value = ''
      },
      error: 'Error: 请选择恢复目标相册',
      calls: [] as string[],
    },
  ])('fails with $error for $name and keeps the dialog open', async ({ setUp, error, calls }) => {
    const bin = await withSelection()
    bin.photoRestore.visible.value = true
    setUp(bin)
    const restoring = bin.photoRestore.confirm()
    await vi.advanceTimersByTimeAsync(5000)
    await restoring
    expect(bin.error.value).toBe(error)
    expect(bin.photoRestore.visible.value).toBe(true)
    expect(bin.photoRestore.recovering.value).toBe(false)
    expect(backend.commands()).toEqual(calls)
  })

  it('keeps the first group restored when the second fails', async () => {
    const bin = await withSelection()
    bin.photoRestore.visible.value = true
    bin.photoRestore.destination.value = 'existing'
    bin.photoRestore.target.value = 'kept'
    backend.answer('recover_recycle_photos', { code: 0 }, new Refusal('恢复照片失败：HTTP 500'))
    await bin.photoRestore.confirm()
    expect(backend.callsOf('recover_recycle_photos').map((args) => args.sourceAlbumId)).toEqual(['del-a', 'del-b'])
    expect(bin.error.value).toBe('恢复照片失败：HTTP 500')
    expect(bin.photoRestore.visible.value).toBe(true)
  })

  it('loads the existing albums once and picks the first', async () => {
    const bin = await withSelection()
    backend.answer('list_qzone_albums', {
      data: {
        album: [
          { albumid: 'x1', name: '家人' },
          { albumid: 'x2', name: '朋友' },
        ],
      },
    })
    bin.photoRestore.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(bin.photoRestore.target.value).toBe('x1')
    bin.photoRestore.target.value = 'x2'
    bin.photoRestore.visible.value = false
    bin.photoRestore.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(bin.photoRestore.target.value).toBe('x2')
    expect(backend.callsOf('list_qzone_albums')).toHaveLength(1)
  })

  it('keeps a failure to read the existing albums inside the dialog', async () => {
    const bin = await withSelection()
    backend.answer('list_qzone_albums', new Refusal('HTTP 502'))
    bin.photoRestore.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(bin.photoRestore.existingError.value).toBe('已有相册加载失败：HTTP 502')
    expect(bin.error.value).toBe('')
  })
})

describe('whole albums', () => {
  it('restores the current album and reads the recycle bin again', async () => {
    const bin = verified()
    await bin.listing.refreshRecycleBin()
    await bin.listing.loadRecyclePhotos('del-a')
    expect(bin.listing.currentAlbum.value?.name).toBe('旅行')
    bin.albumRestore.ask()
    expect(bin.albumRestore.pending.value?.id).toBe('del-a')
    await bin.albumRestore.confirm()
    expect(backend.callsOf('recover_recycle_album')).toEqual([{ pwd2sig: 'sig-1', albumId: 'del-a' }])
    expect(bin.albumRestore.pending.value).toBeNull()
    expect(bin.listing.selectedAlbum.value).toBe('')
  })

  it('keeps the dialog open with the error when the restore fails', async () => {
    const bin = verified()
    await bin.listing.refreshRecycleBin()
    await bin.listing.loadRecyclePhotos('del-b')
    bin.albumRestore.ask()
    backend.answer('recover_recycle_album', new Refusal('独立密码验证已失效，请重新验证'))
    await bin.albumRestore.confirm()
    expect(bin.error.value).toBe('独立密码验证已失效，请重新验证')
    expect(bin.albumRestore.pending.value?.id).toBe('del-b')
  })

  it('re-verifying forgets the signature and the lists but keeps the error line', async () => {
    const bin = verified()
    await bin.listing.refreshRecycleBin()
    bin.error.value = '独立密码验证已失效，请重新验证'
    bin.reverify()
    expect(bin.verification.verified.value).toBe(false)
    expect(bin.listing.photos.value).toEqual([])
    expect(bin.listing.albums.value).toEqual([])
    expect(bin.error.value).toBe('独立密码验证已失效，请重新验证')
  })
})
