import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const invoke = vi.fn()
const platformFetch = vi.fn()
vi.mock('../platform/invoke', () => ({ invoke: (...args: unknown[]) => invoke(...args) }))
vi.mock('../platform', () => ({ platformFetch: (...args: unknown[]) => platformFetch(...args) }))

const { useAuthStore } = await import('./auth')
const { useRecycleSessionStore } = await import('./recycleSession')

const AUTH = { uin: '10001', gTk: 5381, cookies: { uin: 'o10001', p_skey: 'k' }, userAgent: 'UA' }

type Answer = unknown | (() => Promise<unknown>)
let answers: Record<string, Answer[]>

function answer(command: string, ...values: Answer[]) {
  answers[command] = values
}

function commands(): string[] {
  return invoke.mock.calls.map((call) => call[0] as string)
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  answers = {}
  invoke.mockReset()
  invoke.mockImplementation(async (command: string) => {
    const queue = answers[command] ?? []
    const next = queue.length > 1 ? queue.shift() : queue[0]
    if (typeof next === 'function') return (next as () => Promise<unknown>)()
    if (next instanceof Error) throw next
    return next ?? null
  })
  platformFetch.mockReset()
  platformFetch.mockImplementation(async (url: string) =>
    url.includes('fcg_get_vipinfo_mobile')
      ? new Response('{"code":0,"data":{"nickname":"小明"}}')
      : new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'image/png' } }),
  )
})

afterEach(() => {
  vi.useRealTimers()
})

describe('QR sign-in', () => {
  it('polls 1800 ms after the code, signs in and closes 700 ms after success', async () => {
    answer('start_qr_login', { qrImage: 'data:image/png;base64,AA==' })
    answer(
      'poll_qr_login',
      { status: 'waiting', message: '请使用手机 QQ 扫描二维码', auth: null },
      { status: 'success', message: '登录成功', auth: AUTH },
    )
    const auth = useAuthStore()
    const done = auth.openLogin()
    await vi.advanceTimersByTimeAsync(1799)
    expect(commands()).toEqual(['start_qr_login'])
    expect(auth.qrImage).toBe('data:image/png;base64,AA==')
    await vi.advanceTimersByTimeAsync(1)
    expect(commands()).toEqual(['start_qr_login', 'poll_qr_login'])
    await vi.advanceTimersByTimeAsync(1800)
    expect(commands()).toContain('sync_cookies_to_webview')
    expect(auth.dialogVisible).toBe(true)
    await vi.advanceTimersByTimeAsync(700)
    await done
    expect(auth.dialogVisible).toBe(false)
    expect(auth.loggedIn).toBe(true)
    expect(auth.user).toEqual({ uin: '10001', nickname: '小明', avatarImage: 'data:image/png;base64,AQID' })
  })

  it('drops the answer of a poll in flight when the dialog is closed, and polls no more', async () => {
    let release: (value: unknown) => void = () => undefined
    answer('start_qr_login', { qrImage: 'data:image/png;base64,AA==' })
    answer('poll_qr_login', () => new Promise((resolve) => (release = resolve)))
    const auth = useAuthStore()
    void auth.openLogin()
    await vi.advanceTimersByTimeAsync(1800)
    auth.closeLogin()
    release({ status: 'expired', message: '二维码已失效，请刷新后重试', auth: null })
    await vi.advanceTimersByTimeAsync(10000)
    expect(auth.status).toBe('waiting')
    expect(commands().filter((c) => c === 'poll_qr_login')).toHaveLength(1)
  })

  it('ends with an error when success carries no credentials', async () => {
    answer('start_qr_login', { qrImage: 'x' })
    answer('poll_qr_login', { status: 'success', message: '登录成功', auth: null })
    const auth = useAuthStore()
    const done = auth.openLogin()
    await vi.advanceTimersByTimeAsync(1800)
    await done
    expect(auth.status).toBe('error')
    expect(auth.user).toBeNull()
    expect(auth.dialogVisible).toBe(true)
  })

  it('shows the back end text of a rejected start and stops', async () => {
    answer('start_qr_login', () => Promise.reject('获取登录二维码失败：HTTP 502'))
    const auth = useAuthStore()
    await auth.openLogin()
    expect(auth.status).toBe('error')
    expect(auth.message).toBe('获取登录二维码失败：HTTP 502')
    expect(auth.loading).toBe(false)
  })

  it('keeps only the newest flow when the code is refreshed during a poll', async () => {
    const first = { release: (_: unknown) => undefined as void }
    answer('start_qr_login', { qrImage: 'one' }, { qrImage: 'two' })
    answer('poll_qr_login', () => new Promise((resolve) => (first.release = resolve)))
    const auth = useAuthStore()
    void auth.openLogin()
    await vi.advanceTimersByTimeAsync(1800)
    void auth.refreshQrCode()
    await vi.advanceTimersByTimeAsync(0)
    first.release({ status: 'expired', message: '二维码已失效，请刷新后重试', auth: null })
    await vi.advanceTimersByTimeAsync(0)
    expect(auth.qrImage).toBe('two')
    expect(auth.status).toBe('waiting')
  })
})

describe('web sign-in', () => {
  it('checks 2000 ms after the window opened and returns to the QR view when it is closed', async () => {
    answer('open_web_login', { status: 'webLoginOpened', message: '请在打开的窗口中完成 QQ 登录', auth: null })
    answer('check_web_login', { status: 'webLoginCancelled', message: '登录窗口已关闭', auth: null })
    const auth = useAuthStore()
    auth.dialogVisible = true
    const done = auth.startWebLogin()
    await vi.advanceTimersByTimeAsync(1999)
    expect(commands()).toEqual(['open_web_login'])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(commands()).toEqual(['open_web_login', 'check_web_login'])
    expect(auth.webLoginMode).toBe(false)
    expect(auth.message).toBe('登录窗口已关闭')
  })

  it('keeps the web view with its retry after a failure', async () => {
    answer('open_web_login', () => Promise.reject(new Error('创建登录窗口失败: x')))
    const auth = useAuthStore()
    auth.dialogVisible = true
    await auth.startWebLogin()
    expect(auth.webLoginMode).toBe(true)
    expect(auth.status).toBe('error')
    expect(auth.message).toBe('创建登录窗口失败: x')
  })
})

describe('session', () => {
  it('signs out locally even when logout_qzone fails, and passes the failure on', async () => {
    answer('get_login_status', { status: 'success', message: '已登录', auth: AUTH })
    answer('logout_qzone', () => Promise.reject('注销失败'))
    const auth = useAuthStore()
    const recycle = useRecycleSessionStore()
    await auth.restoreSession()
    recycle.setVerified('sig', '10001')
    expect(auth.loggedIn).toBe(true)
    await expect(auth.logout()).rejects.toBe('注销失败')
    expect(auth.user).toBeNull()
    expect(auth.loggedIn).toBe(false)
    expect(auth.message).toBe('尚未登录')
    expect(recycle.pwd2sig).toBe('')
    expect(recycle.ownerUin).toBe('')
  })

  it('drops a restored session that a sign-out made stale', async () => {
    let release: (value: unknown) => void = () => undefined
    answer('get_login_status', () => new Promise((resolve) => (release = resolve)))
    const auth = useAuthStore()
    const restoring = auth.restoreSession()
    await auth.logout()
    release({ status: 'success', message: '已登录', auth: AUTH })
    await restoring
    expect(auth.status).toBe('loggedOut')
    expect(auth.user).toBeNull()
  })

  it('stays signed out without a message when restoring fails', async () => {
    answer('get_login_status', { status: 'success', message: '已登录', auth: AUTH })
    platformFetch.mockResolvedValue(new Response('', { status: 500 }))
    const auth = useAuthStore()
    await auth.restoreSession()
    expect(auth.status).toBe('loggedOut')
    expect(auth.loggedIn).toBe(false)
  })
})
