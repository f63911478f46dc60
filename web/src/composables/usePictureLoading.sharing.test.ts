import { beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred } from '../testing/records'

const loadArchivedImage = vi.fn()
const loadOriginalImage = vi.fn()
vi.mock('../api/qzone', () => ({ loadArchivedImage: (...args: unknown[]) => loadArchivedImage(...args) }))
vi.mock('../platform', () => ({ convertFileSrc: (path: string) => `asset://localhost/${path}` }))
vi.mock('../shared/archiveImage', () => ({ loadOriginalImage: (address: string) => loadOriginalImage(address) }))

const { MEDIA_PICTURE_LOADING, usePictureLoading } = await import('./usePictureLoading')

beforeEach(() => {
  loadArchivedImage.mockReset()
  loadOriginalImage.mockReset()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

describe('picture loading', () => {
  it('a second caller of an address that is loading waits for the same load', async () => {
    const path = deferred<string>()
    loadArchivedImage.mockReturnValue(path.promise)
    const pictures = usePictureLoading(MEDIA_PICTURE_LOADING)
    const first = pictures.load('http://p/1.png', 7, 0)
    let secondSettled = false
    const second = pictures.load('http://p/1.png', 7, 0).then(() => {
      secondSettled = true
    })
    await Promise.resolve()
    expect(secondSettled).toBe(false)
    path.resolve('/images/1.png')
    await Promise.all([first, second])
    expect(loadArchivedImage).toHaveBeenCalledTimes(1)
    expect(pictures.shown.get('http://p/1.png')).toBe('asset://localhost//images/1.png')
  })
})
