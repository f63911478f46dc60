import { beforeEach, describe, expect, it, vi } from 'vitest'

const platformFetch = vi.fn()
vi.mock('../platform', () => ({ platformFetch: (...args: unknown[]) => platformFetch(...args) }))

const { isRemovedImagePlaceholder, loadOriginalImage } = await import('./archiveImage')

function gif(length: number, signature: string, width: number, height: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length)
  for (let i = 0; i < 6; i += 1) bytes[i] = signature.charCodeAt(i)
  bytes[6] = width & 0xff
  bytes[7] = width >> 8
  bytes[8] = height & 0xff
  bytes[9] = height >> 8
  return bytes
}

describe('isRemovedImagePlaceholder', () => {
  it.each([
    ['the 2038-byte GIF89a of 340 x 320', gif(2038, 'GIF89a', 340, 320), true],
    ['the same picture one byte longer', gif(2039, 'GIF89a', 340, 320), false],
    ['the 2687-byte GIF89a', gif(2687, 'GIF89a', 340, 320), true],
    ['the 1643-byte GIF87a of 99 x 99', gif(1643, 'GIF87a', 99, 99), true],
    ['the 1547-byte GIF87a of 98 x 98', gif(1547, 'GIF87a', 98, 98), true],
    ['a 1547-byte GIF89a of 98 x 98', gif(1547, 'GIF89a', 98, 98), false],
    ['a 2038-byte GIF89a of another size', gif(2038, 'GIF89a', 340, 321), false],
    ['fewer than ten bytes', new Uint8Array(9), false],
  ])('%s: %s', (_name, bytes, expected) => {
    expect(isRemovedImagePlaceholder(bytes)).toBe(expected)
  })
})

describe('loadOriginalImage', () => {
  beforeEach(() => {
    platformFetch.mockReset()
  })

  it('sends exactly the picture headers', async () => {
    platformFetch.mockResolvedValue(
      new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'image/png' } }),
    )
    const url = await loadOriginalImage('https://a.qpic.cn/p.jpg')
    expect(url).toMatch(/^blob:/)
    URL.revokeObjectURL(url)
    expect(platformFetch).toHaveBeenCalledWith('https://a.qpic.cn/p.jpg', {
      method: 'GET',
      headers: {
        Accept: 'image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8',
        Referer: 'https://user.qzone.qq.com/',
      },
    })
  })

  it.each([
    ['a failing status', new Response('', { status: 404 }), 'HTTP 404'],
    [
      'an HTML answer',
      new Response('<html>', { headers: { 'Content-Type': 'text/html; charset=utf-8' } }),
      'QQ 返回了非图片内容（text/html; charset=utf-8）',
    ],
    [
      'a removed-picture placeholder',
      new Response(gif(2038, 'GIF89a', 340, 320), { headers: { 'Content-Type': 'image/gif' } }),
      'QQ 原图已不存在',
    ],
  ])('refuses %s', async (_name, response, failure) => {
    platformFetch.mockResolvedValue(response)
    await expect(loadOriginalImage('https://a.qpic.cn/p.jpg')).rejects.toBe(failure)
  })

  it('accepts a content type in capitals and keeps it as received', async () => {
    platformFetch.mockResolvedValue(new Response(new Uint8Array([1]), { headers: { 'Content-Type': 'IMAGE/PNG' } }))
    const url = await loadOriginalImage('https://a.qpic.cn/p')
    const blob = await (await fetch(url)).blob()
    expect(blob.type.toLowerCase()).toBe('image/png')
    URL.revokeObjectURL(url)
  })

  it('takes image/jpeg when the answer has no content type', async () => {
    const response = new Response(new Uint8Array([1, 2]))
    response.headers.delete('Content-Type')
    platformFetch.mockResolvedValue(response)
    const url = await loadOriginalImage('https://a.qpic.cn/p')
    expect((await (await fetch(url)).blob()).type).toBe('image/jpeg')
    URL.revokeObjectURL(url)
  })
})
