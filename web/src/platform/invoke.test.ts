import { describe, expect, it, vi } from 'vitest'
import { invoke } from './invoke'

function stubDesktop(postMessage: (message: unknown) => Promise<unknown>) {
  const spy = vi.fn(postMessage)
  vi.stubGlobal('window', { webkit: { messageHandlers: { tessaloom: { postMessage: spy } } } })
  return spy
}

function stubFetch(impl: (url: string, init: RequestInit) => Promise<Response>) {
  const spy = vi.fn(impl)
  vi.stubGlobal('fetch', spy)
  return spy
}

describe('invoke over the desktop message handler', () => {
  it('posts the command and arguments and resolves with the result', async () => {
    const post = stubDesktop(async () => ({ status: 'idle', pages: 0 }))
    const fetchSpy = stubFetch(async () => new Response('null'))

    await expect(invoke('get_archive_progress', { a: 1 })).resolves.toEqual({ status: 'idle', pages: 0 })
    expect(post).toHaveBeenCalledWith({ command: 'get_archive_progress', args: { a: 1 } })
    expect(fetchSpy).not.toHaveBeenCalled()
  })

  it('sends empty arguments by default', async () => {
    const post = stubDesktop(async () => null)
    await expect(invoke('ping')).resolves.toBeNull()
    expect(post).toHaveBeenCalledWith({ command: 'ping', args: {} })
  })

  it('rejects with the error text as a plain string', async () => {
    stubDesktop(async () => {
      throw new Error('未登录')
    })
    const reason = await invoke('get_archive_progress').catch((e: unknown) => e)
    expect(reason).toBe('未登录')
  })

  it('turns a synchronous throw from postMessage into a rejection', async () => {
    stubDesktop(() => {
      throw new Error('处理器不可用')
    })
    await expect(invoke('x')).rejects.toBe('处理器不可用')
  })
})

describe('invoke over HTTP', () => {
  it('posts JSON arguments to the URL-encoded command path', async () => {
    const fetchSpy = stubFetch(async () => new Response('{"ok":true}', { status: 200 }))

    await expect(invoke('get archive/进度?', { id: 7 })).resolves.toEqual({ ok: true })
    const [url, init] = fetchSpy.mock.calls[0]
    expect(url).toBe('/invoke/get%20archive%2F%E8%BF%9B%E5%BA%A6%3F')
    expect(init.method).toBe('POST')
    expect(new Headers(init.headers).get('Content-Type')).toBe('application/json')
    expect(JSON.parse(init.body as string)).toEqual({ id: 7 })
  })

  it('sends {} when no arguments are given', async () => {
    const fetchSpy = stubFetch(async () => new Response('1'))
    await invoke('count')
    expect(fetchSpy.mock.calls[0][1].body).toBe('{}')
  })

  it('resolves with null for a null body', async () => {
    stubFetch(async () => new Response('null', { status: 200 }))
    await expect(invoke('noop')).resolves.toBeNull()
  })

  it('rejects with the decoded JSON string on 400', async () => {
    stubFetch(async () => new Response(JSON.stringify('账号 "a\\b" 无效'), { status: 400 }))
    await expect(invoke('login')).rejects.toBe('账号 "a\\b" 无效')
  })

  it('rejects with the plain response text on 404', async () => {
    stubFetch(async () => new Response('unknown command: nope', { status: 404 }))
    await expect(invoke('nope')).rejects.toBe('unknown command: nope')
  })

  it('rejects with a Chinese failure text on other statuses', async () => {
    stubFetch(async () => new Response('boom', { status: 500 }))
    const reason = await invoke('x').catch((e: unknown) => e)
    expect(typeof reason).toBe('string')
    expect(reason).toMatch(/^调用命令失败：/)
    expect(reason).toContain('500')
  })

  it('rejects with a Chinese failure text when the request fails', async () => {
    stubFetch(async () => {
      throw new TypeError('fetch failed')
    })
    await expect(invoke('x')).rejects.toBe('调用命令失败：fetch failed')
  })

  it('rejects with a string when a 200 body is not JSON', async () => {
    stubFetch(async () => new Response('<html>', { status: 200 }))
    const reason = await invoke('x').catch((e: unknown) => e)
    expect(typeof reason).toBe('string')
    expect(reason).toMatch(/^调用命令失败：/)
  })

  it('uses HTTP when window.webkit exists without the tessaloom handler', async () => {
    vi.stubGlobal('window', { webkit: { messageHandlers: {} } })
    const fetchSpy = stubFetch(async () => new Response('2'))
    await expect(invoke('y')).resolves.toBe(2)
    expect(fetchSpy).toHaveBeenCalledOnce()
  })
})
