import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { ArchivedDynamic, MediaPage } from '../api/types'
import { deferred, dynamicRecord, mediaItem } from '../testing/records'

const qzone = { listArchivedMedia: vi.fn(), getArchivedFeed: vi.fn(), loadArchivedVideo: vi.fn() }
vi.mock('../api/qzone', () => qzone)
vi.mock('../platform', () => ({ convertFileSrc: (path: string) => `asset://localhost/${path}` }))

const { useMediaWall } = await import('./useMediaWall')

const hooks = { loadPicture: vi.fn(), tilesRendered: vi.fn() }

/** 61 items answered in batches, filtered by year when one is sent. */
function wallOf(count: number) {
  const all = Array.from({ length: count }, (_, index) => mediaItem(index + 1))
  qzone.listArchivedMedia.mockImplementation(async (limit: number, offset: number, year?: number) => {
    const held = year === undefined ? all : all.slice(0, 2)
    return { items: held.slice(offset, offset + limit), total: held.length, years: [2024, 2023] } satisfies MediaPage
  })
}

beforeEach(() => {
  for (const mock of [...Object.values(qzone), ...Object.values(hooks)]) mock.mockReset()
  hooks.loadPicture.mockResolvedValue(undefined)
  wallOf(61)
})

describe('media list', () => {
  it('fills 60 then the 61st, and sends no year for all years', async () => {
    const wall = useMediaWall(hooks)
    await wall.loadFresh()
    expect(qzone.listArchivedMedia).toHaveBeenLastCalledWith(60, 0, undefined)
    expect(wall.items.value).toHaveLength(60)
    expect(wall.hasMore()).toBe(true)
    await wall.loadMore()
    expect(qzone.listArchivedMedia).toHaveBeenLastCalledWith(60, 60, undefined)
    expect(wall.items.value).toHaveLength(61)
    expect(wall.hasMore()).toBe(false)
    await wall.loadMore()
    expect(qzone.listArchivedMedia).toHaveBeenCalledTimes(2)
  })

  it('ignores "more" while a request runs', async () => {
    const wall = useMediaWall(hooks)
    await wall.loadFresh()
    const running = wall.loadMore()
    await wall.loadMore()
    await running
    expect(qzone.listArchivedMedia).toHaveBeenCalledTimes(2)
  })

  it('a year chosen while a request runs replaces the wall, and the older answer is dropped', async () => {
    const slow = deferred<MediaPage>()
    qzone.listArchivedMedia.mockReturnValueOnce(slow.promise)
    const wall = useMediaWall(hooks)
    const first = wall.loadFresh()
    await wall.changeYear(2024)
    expect(qzone.listArchivedMedia).toHaveBeenLastCalledWith(60, 0, 2024)
    slow.resolve({ items: [mediaItem(99)], total: 99, years: [] })
    await first
    expect(wall.items.value.map((item) => item.dynamicId)).toEqual([1, 2])
    expect(wall.total.value).toBe(2)
    expect(wall.loading.value).toBe(false)
  })

  it('keeps the items and shows the failure', async () => {
    const wall = useMediaWall(hooks)
    await wall.loadFresh()
    qzone.listArchivedMedia.mockRejectedValueOnce('尚未登录 QQ 空间')
    await wall.loadMore()
    expect(wall.errorLine.value).toBe('读取媒体失败：尚未登录 QQ 空间')
    expect(wall.items.value).toHaveLength(60)
  })
})

describe('original dynamic dialog', () => {
  const DYNAMIC = dynamicRecord({
    id: 7,
    pictureUrls: ['http://p/1.jpg', 'http://p/2.jpg'],
    videoUrl: 'http://v/1.mp4',
    videoCoverUrl: 'http://p/cover.jpg',
  })

  it('keeps its spinner until every picture and then the cover have settled', async () => {
    const slowPicture = deferred<void>()
    hooks.loadPicture.mockImplementation((address: string) =>
      address === 'http://p/2.jpg' ? slowPicture.promise : Promise.resolve(),
    )
    qzone.getArchivedFeed.mockResolvedValue(DYNAMIC)
    const wall = useMediaWall(hooks)
    const opening = wall.openItem(mediaItem(7))
    await vi.waitFor(() => expect(hooks.loadPicture).toHaveBeenCalledTimes(2))
    expect(wall.detailLoading.value).toBe(true)
    expect(hooks.loadPicture).toHaveBeenCalledWith('http://p/1.jpg', 7, 0)
    expect(hooks.loadPicture).toHaveBeenCalledWith('http://p/2.jpg', 7, 1)
    slowPicture.resolve()
    await opening
    expect(hooks.loadPicture).toHaveBeenLastCalledWith('http://p/cover.jpg')
    expect(wall.detailLoading.value).toBe(false)
    expect(wall.detail.value?.id).toBe(7)
  })

  it('closes and shows the failure when the dynamic cannot be read', async () => {
    qzone.getArchivedFeed.mockRejectedValue('动态不存在')
    const wall = useMediaWall(hooks)
    await wall.openItem(mediaItem(7))
    expect(wall.dialogVisible.value).toBe(false)
    expect(wall.errorLine.value).toBe('读取原始动态失败：动态不存在')
  })

  it('a second tile opened while the first loads shows only the second', async () => {
    const first = deferred<ArchivedDynamic>()
    qzone.getArchivedFeed.mockReturnValueOnce(first.promise).mockResolvedValueOnce(dynamicRecord({ id: 8 }))
    const wall = useMediaWall(hooks)
    const opening = wall.openItem(mediaItem(7))
    await wall.openItem(mediaItem(8))
    first.resolve(DYNAMIC)
    await opening
    expect(wall.detail.value?.id).toBe(8)
    expect(hooks.loadPicture).not.toHaveBeenCalled()
  })

  it.each([
    ['plays the copy', () => qzone.loadArchivedVideo.mockResolvedValue('/v/7.mp4'), 'asset://localhost//v/7.mp4', ''],
    ['shows a failure', () => qzone.loadArchivedVideo.mockRejectedValue('HTTP 403'), '', '视频加载失败：HTTP 403'],
  ])('the video %s', async (_case, arrange, address, error) => {
    arrange()
    qzone.getArchivedFeed.mockResolvedValue(DYNAMIC)
    const wall = useMediaWall(hooks)
    await wall.openItem(mediaItem(7))
    await wall.playVideo()
    expect({ ...wall.detailVideo }).toEqual({ address, loading: false, error })
    wall.closeDialog()
    expect({ ...wall.detailVideo }).toEqual({ address: '', loading: false, error: '' })
  })
})

describe('leaving the page', () => {
  it('drops a list answer that arrives after the scope has ended', async () => {
    const slow = deferred<MediaPage>()
    qzone.listArchivedMedia.mockReturnValueOnce(slow.promise)
    const page = effectScope()
    const wall = page.run(() => useMediaWall(hooks))!
    const loading = wall.loadFresh()
    page.stop()
    slow.resolve({ items: [mediaItem(99)], total: 99, years: [] })
    await loading
    expect(wall.items.value).toEqual([])
    expect(hooks.tilesRendered).not.toHaveBeenCalled()
  })
})
