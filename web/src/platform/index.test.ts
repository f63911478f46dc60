import { describe, expect, it, vi } from 'vitest'
import {
  appVersion,
  convertFileSrc,
  createWebWindow,
  isDesktopPlatform,
  osPlatform,
  platformFetch,
  saveDialog,
  windowExists,
  writeFile,
} from './index'

function stubDesktop(postMessage: (message: unknown) => Promise<unknown>, extra: object = {}) {
  const spy = vi.fn(postMessage)
  vi.stubGlobal('window', { webkit: { messageHandlers: { tessaloomShell: { postMessage: spy } } }, ...extra })
  return spy
}

function stubHost(impl: (url: string, init: RequestInit) => Promise<Response>) {
  vi.stubGlobal('window', {})
  const spy = vi.fn(impl)
  vi.stubGlobal('fetch', spy)
  return spy
}

const fetchAnswer = {
  status: 200,
  statusText: 'OK',
  url: 'https://m.qpic.cn/p',
  headers: [['Content-Type', 'image/png']],
  body: btoa('\x89PNG'),
}

describe('facilities in the desktop window', () => {
  it('posts the facility name and arguments to the shell handler', async () => {
    const post = stubDesktop(async () => true)
    await expect(windowExists('qzone-browser')).resolves.toBe(true)
    expect(post).toHaveBeenCalledWith({ facility: 'windowExists', args: { label: 'qzone-browser' } })
  })

  it('rejects with the shell error text as a plain string', async () => {
    stubDesktop(async () => {
      throw new Error('不允许创建窗口：other')
    })
    await expect(createWebWindow('other', { url: 'https://x/', title: 'x' })).rejects.toBe('不允许创建窗口：other')
  })

  it('sends file bytes as Base64', async () => {
    const post = stubDesktop(async () => null)
    await writeFile('/tmp/a.bin', new Uint8Array([0, 255, 0x41]))
    expect(post).toHaveBeenCalledWith({ facility: 'writeFile', args: { path: '/tmp/a.bin', data: 'AP9B' } })
  })

  it('turns local paths into asset-scheme addresses', () => {
    stubDesktop(async () => null)
    expect(convertFileSrc('/home/u/图 1.jpg')).toBe('asset://localhost/%2Fhome%2Fu%2F%E5%9B%BE%201.jpg')
  })
})

describe('facilities on the test host', () => {
  it('posts to /__platform/<name> and builds a Response from the fetch answer', async () => {
    const spy = stubHost(async () => new Response(JSON.stringify(fetchAnswer), { status: 200 }))
    const response = await platformFetch('https://m.qpic.cn/p', { headers: { Accept: 'image/*' } })
    const [url, init] = spy.mock.calls[0]
    expect(url).toBe('/__platform/fetch')
    expect(JSON.parse(init.body as string)).toEqual({
      url: 'https://m.qpic.cn/p',
      method: 'GET',
      headers: { Accept: 'image/*' },
    })
    expect(response.status).toBe(200)
    expect(response.url).toBe('https://m.qpic.cn/p')
    expect(response.headers.get('content-type')).toBe('image/png')
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47]))
  })

  it('keeps a 404 answer as a response and a 304 without a body', async () => {
    stubHost(async () => new Response(JSON.stringify({ ...fetchAnswer, status: 404, statusText: 'Not Found' })))
    expect((await platformFetch('https://m.qpic.cn/p')).status).toBe(404)
    stubHost(async () => new Response(JSON.stringify({ ...fetchAnswer, status: 304, body: '' })))
    expect((await platformFetch('https://m.qpic.cn/p')).body).toBeNull()
  })

  it.each([
    [
      'a refused address',
      400,
      JSON.stringify('不允许请求该地址：https://user.qzone.qq.com/'),
      '不允许请求该地址：https://user.qzone.qq.com/',
    ],
    ['another origin', 403, '', '调用命令失败：HTTP 403'],
  ])('rejects %s with a plain text', async (_, status, body, text) => {
    stubHost(async () => new Response(body, { status }))
    await expect(platformFetch('https://user.qzone.qq.com/')).rejects.toBe(text)
  })

  it('answers the version, the save dialog and the asset path', async () => {
    const spy = stubHost(async (url) => new Response(url.endsWith('version') ? '"1.0.3"' : '"/tmp/x.html"'))
    await expect(appVersion()).resolves.toBe('1.0.3')
    await expect(saveDialog({ defaultPath: 'x.html' })).resolves.toBe('/tmp/x.html')
    expect(JSON.parse(spy.mock.calls[1][1].body as string)).toEqual({ defaultPath: 'x.html', filters: [] })
    expect(convertFileSrc('/data/images/a.jpg')).toBe('/asset/%2Fdata%2Fimages%2Fa.jpg')
  })
})

describe('operating-system report', () => {
  it.each([
    ['linux', true],
    ['windows', true],
    ['android', false],
    ['ios', false],
  ])('platform %s counts as desktop: %s', (platform, desktop) => {
    vi.stubGlobal('window', { __TESSALOOM_OS__: { platform } })
    expect(osPlatform()).toBe(platform)
    expect(isDesktopPlatform()).toBe(desktop)
  })
})
