import { beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred } from '../testing/records'

const loadArchivedImage = vi.fn()
const loadOriginalImage = vi.fn()
vi.mock('../api/qzone', () => ({ loadArchivedImage: (...args: unknown[]) => loadArchivedImage(...args) }))
vi.mock('../shared/archiveImage', () => ({ loadOriginalImage: (...args: unknown[]) => loadOriginalImage(...args) }))
vi.mock('../platform', () => ({ convertFileSrc: (path: string) => `/asset/${encodeURIComponent(path)}` }))

const { ARCHIVE_PICTURE_LOADING, DISPLAY_FAILURE_TEXT, usePictureLoading } = await import('./usePictureLoading')

const ADDRESS = 'https://a.qpic.cn/p/1.jpg'
let blobs = 0

beforeEach(() => {
  blobs = 0
  loadArchivedImage.mockReset()
  loadOriginalImage.mockReset()
  loadOriginalImage.mockImplementation(async () => `blob:original-${++blobs}`)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined)
})

describe('loading an address', () => {
  it('shows the local copy through the asset protocol', async () => {
    loadArchivedImage.mockResolvedValue('/data/images/10001/7-0.jpg')
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load(ADDRESS, 7, 0)
    expect(loadArchivedImage).toHaveBeenCalledWith(7, 0)
    expect(pictures.shown.get(ADDRESS)).toBe('/asset/%2Fdata%2Fimages%2F10001%2F7-0.jpg')
    expect(loadOriginalImage).not.toHaveBeenCalled()
    expect(pictures.loading.get(ADDRESS)).toBeUndefined()
  })

  it('falls back to the original picture when the local copy fails, leaving only a warning', async () => {
    loadArchivedImage.mockRejectedValue('下载图片失败：HTTP 403')
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load(ADDRESS, 7, 1)
    expect(pictures.shown.get(ADDRESS)).toBe('blob:original-1')
    expect(pictures.errors.has(ADDRESS)).toBe(false)
    expect(console.warn).toHaveBeenCalledWith('本地图片归档加载失败，改用原始地址', '下载图片失败：HTTP 403')
  })

  it.each([
    ['without a dynamic', undefined, 0],
    ['without an index', 7, undefined],
  ])('asks the back end nothing %s', async (_name, id, index) => {
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load(ADDRESS, id, index)
    expect(loadArchivedImage).not.toHaveBeenCalled()
    expect(loadOriginalImage).toHaveBeenCalledWith(ADDRESS)
  })

  it('keeps the original picture failure as the error', async () => {
    loadArchivedImage.mockRejectedValue('x')
    loadOriginalImage.mockRejectedValue('QQ 原图已不存在')
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load(ADDRESS, 7, 0)
    expect(pictures.errors.get(ADDRESS)).toBe('QQ 原图已不存在')
    expect(pictures.shown.has(ADDRESS)).toBe(false)
    expect(console.error).toHaveBeenCalledWith('归档图片加载失败', 'QQ 原图已不存在')
  })

  it('fetches an address shown in two slots once', async () => {
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await Promise.all([pictures.load(ADDRESS), pictures.load(ADDRESS)])
    await pictures.load(ADDRESS)
    expect(loadOriginalImage).toHaveBeenCalledTimes(1)
  })

  it('does nothing for an empty address', async () => {
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load('', 1, 0)
    expect(loadArchivedImage).not.toHaveBeenCalled()
    expect(loadOriginalImage).not.toHaveBeenCalled()
  })
})

describe('display failures', () => {
  it('fetch the original once more, then offer a retry', async () => {
    loadArchivedImage.mockResolvedValue('/data/images/1-0.jpg')
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    await pictures.load(ADDRESS, 1, 0)

    await pictures.onDisplayError(ADDRESS)
    expect(pictures.shown.get(ADDRESS)).toBe('blob:original-1')
    expect(pictures.fallbackTried.get(ADDRESS)).toBe(true)

    await pictures.onDisplayError(ADDRESS)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:original-1')
    expect(pictures.shown.has(ADDRESS)).toBe(false)
    expect(pictures.errors.get(ADDRESS)).toBe(DISPLAY_FAILURE_TEXT)
    expect(loadOriginalImage).toHaveBeenCalledTimes(1)

    // The retry control starts afresh.
    await pictures.load(ADDRESS, 1, 0)
    expect(pictures.errors.has(ADDRESS)).toBe(false)
    expect(pictures.fallbackTried.has(ADDRESS)).toBe(false)
    expect(pictures.shown.get(ADDRESS)).toBe('/asset/%2Fdata%2Fimages%2F1-0.jpg')
  })
})

describe('observing slots', () => {
  it('loads each slot that comes near the view once, with its dynamic and index', async () => {
    const slots = [
      { attrs: { 'data-archive-image': 'https://a/1.jpg', 'data-dynamic-id': '3', 'data-picture-index': '2' } },
      { attrs: { 'data-archive-image': 'https://a/cover.jpg' } },
      { attrs: { 'data-archive-image': 'https://a/2.jpg', 'data-dynamic-id': '3', 'data-picture-index': 'x' } },
    ].map(({ attrs }) => ({ getAttribute: (name: string) => (attrs as Record<string, string>)[name] ?? null }))
    const root = { querySelectorAll: vi.fn(() => slots) }
    vi.stubGlobal('document', { querySelector: vi.fn(() => root) })
    let callback: IntersectionObserverCallback = () => undefined
    const observer = { observe: vi.fn(), unobserve: vi.fn(), disconnect: vi.fn() }
    const created: IntersectionObserverInit[] = []
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(cb: IntersectionObserverCallback, init: IntersectionObserverInit) {
          callback = cb
          created.push(init)
          return observer as unknown as IntersectionObserver
        }
      },
    )
    loadArchivedImage.mockResolvedValue('/p.jpg')
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    pictures.startObserving()
    expect(document.querySelector).toHaveBeenCalledWith('.archive-page')
    expect(root.querySelectorAll).toHaveBeenCalledWith('[data-archive-image]')
    expect(created).toEqual([{ rootMargin: '240px 0px' }])
    expect(observer.observe).toHaveBeenCalledTimes(3)

    callback(
      slots.map((target, index) => ({ target, isIntersecting: index !== 1 }) as unknown as IntersectionObserverEntry),
      observer as unknown as IntersectionObserver,
    )
    await vi.waitFor(() => expect(pictures.shown.size).toBe(2))
    expect(loadArchivedImage).toHaveBeenCalledTimes(1)
    expect(loadArchivedImage).toHaveBeenCalledWith(3, 2)
    expect(loadOriginalImage).toHaveBeenCalledWith('https://a/2.jpg')
    expect(observer.unobserve).toHaveBeenCalledTimes(2)

    pictures.startObserving()
    expect(observer.disconnect).toHaveBeenCalledTimes(1)
    pictures.release()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:original-1')
    expect(pictures.shown.size).toBe(0)
  })
})

describe('a release while pictures load', () => {
  function slowOriginal() {
    const picture = deferred<string>()
    loadOriginalImage.mockReturnValue(picture.promise)
    return picture
  }

  it('revokes and drops the late result of a released load', async () => {
    const picture = slowOriginal()
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    const late = pictures.load(ADDRESS)
    pictures.release()
    picture.resolve('blob:late')
    await late
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:late')
    expect(pictures.shown.size).toBe(0)
    expect(pictures.loading.size).toBe(0)
  })

  it('drops the late failure of a released load', async () => {
    const picture = slowOriginal()
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    const late = pictures.load(ADDRESS)
    pictures.release()
    picture.reject('QQ 原图已不存在')
    await late
    expect(pictures.errors.size).toBe(0)
  })

  it('lets a reload wait for the running download of an address instead of fetching it again', async () => {
    const picture = slowOriginal()
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    const late = pictures.load(ADDRESS)
    pictures.release()
    const again = pictures.load(ADDRESS)
    expect(pictures.loading.get(ADDRESS)).toBe(true)
    picture.resolve('blob:shared')
    await Promise.all([late, again])
    expect(loadOriginalImage).toHaveBeenCalledTimes(1)
    expect(pictures.shown.get(ADDRESS)).toBe('blob:shared')
    expect(URL.revokeObjectURL).not.toHaveBeenCalled()
    expect(pictures.loading.size).toBe(0)
  })

  it('keeps the loading mark of a newer load when a released load of the address ends', async () => {
    const picture = slowOriginal()
    const pictures = usePictureLoading(ARCHIVE_PICTURE_LOADING)
    const late = pictures.load(ADDRESS)
    pictures.release()
    picture.resolve('blob:late')
    // The newer load starts after the released one has its picture but before it has ended.
    await vi.waitFor(() => expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:late'))
    const newer = deferred<string>()
    loadOriginalImage.mockReturnValue(newer.promise)
    const current = pictures.load(ADDRESS)
    await late
    expect(pictures.loading.get(ADDRESS)).toBe(true)
    expect(pictures.shown.has(ADDRESS)).toBe(false)
    newer.resolve('blob:newer')
    await current
    expect(pictures.shown.get(ADDRESS)).toBe('blob:newer')
    expect(loadOriginalImage).toHaveBeenCalledTimes(2)
  })
})
