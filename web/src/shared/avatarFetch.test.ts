import { beforeEach, describe, expect, it, vi } from 'vitest'

const platformFetch = vi.fn()
vi.mock('../platform', () => ({ platformFetch: (...args: unknown[]) => platformFetch(...args) }))

const { fetchAvatar } = await import('./avatarFetch')

beforeEach(() => {
  vi.stubGlobal('URL', Object.assign(globalThis.URL, { createObjectURL: vi.fn(() => 'blob:avatar') }))
})

describe('avatar fetch', () => {
  it('asks the avatar store without a cached copy, with the image Accept and the desktop Referer', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234)
    platformFetch.mockResolvedValue(new Response(new Uint8Array([1, 2]), { headers: { 'Content-Type': 'image/png' } }))
    await expect(fetchAvatar('10001')).resolves.toBe('blob:avatar')
    expect(platformFetch).toHaveBeenCalledWith('https://qlogo4.store.qq.com/qzone/10001/10001/50?1234', {
      method: 'GET',
      headers: {
        Accept: 'image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8',
        Referer: 'https://user.qzone.qq.com/',
      },
    })
  })

  it.each([
    ['a status outside 2xx', new Response('x', { status: 404 }), 'HTTP 404'],
    [
      'a type that is no image',
      new Response('x', { headers: { 'Content-Type': 'text/html' } }),
      '无效头像类型 text/html',
    ],
  ])('refuses %s', async (_case, response, text) => {
    platformFetch.mockResolvedValue(response)
    await expect(fetchAvatar('1')).rejects.toBe(text)
  })
})
