import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createCommandFake, memoryStorage, Refusal } from '../testing/commandFake'

const backend = createCommandFake()
const appVersion = vi.fn<() => Promise<string>>()
vi.mock('../platform/invoke', () => ({
  invoke: (...args: [string, Record<string, unknown>]) => backend.invoke(...args),
}))
vi.mock('../platform', () => ({ appVersion: () => appVersion() }))

const { useSettingsPage, formatInterval, parseInterval } = await import('./useSettingsPage')
const { useAuthStore } = await import('../stores/auth')
const { useRecycleSessionStore } = await import('../stores/recycleSession')

const KEY = 'tessaloom-page-interval'

function signIn(): void {
  const auth = useAuthStore()
  auth.status = 'success'
  auth.user = { uin: '10001', nickname: '小明', avatarImage: null }
}

beforeEach(() => {
  vi.stubGlobal('localStorage', memoryStorage())
  setActivePinia(createPinia())
  backend.reset()
  appVersion.mockReset()
})

describe('page interval', () => {
  it('shows a stored 4500 with a thousands separator', () => {
    localStorage.setItem(KEY, '4500')
    const settings = useSettingsPage()
    expect(settings.interval.value).toBe(4500)
    expect(formatInterval(settings.interval.value)).toBe('4,500')
  })

  it.each([
    { name: 'below the minimum', value: 1000, stored: '2000' },
    { name: 'above the maximum', value: 45000, stored: '30000' },
    { name: 'an emptied field', value: null, stored: '3000' },
    { name: 'a value within range', value: 4500, stored: '4500' },
  ])('stores $stored for $name', ({ value, stored }) => {
    const settings = useSettingsPage()
    settings.changeInterval(value)
    expect(localStorage.getItem(KEY)).toBe(stored)
    expect(settings.interval.value).toBe(Number(stored))
  })

  it('steps by 500 and stops at the bounds', () => {
    localStorage.setItem(KEY, '29800')
    const settings = useSettingsPage()
    settings.stepInterval(1)
    expect(settings.interval.value).toBe(30000)
    settings.changeInterval(2300)
    settings.stepInterval(-1)
    expect(localStorage.getItem(KEY)).toBe('2000')
  })

  it.each([
    ['4,500', 4500],
    [' 12 000 ', 12000],
    ['', null],
    ['abc', null],
  ])('reads the typed text %j as %j', (text, value) => {
    expect(parseInterval(text)).toBe(value)
  })
})

describe('deleting all data', () => {
  it('resets the interval, signs out and closes the dialog', async () => {
    signIn()
    useRecycleSessionStore().setVerified('sig', '10001')
    localStorage.setItem(KEY, '4500')
    localStorage.setItem('tessaloom-disclaimer', '2026-07-18-v1')
    const settings = useSettingsPage()
    settings.deleteOpen.value = true
    await settings.deleteAll()
    expect(backend.commands()).toEqual(['delete_all_app_data', 'logout_qzone'])
    expect(settings.interval.value).toBe(3000)
    expect(localStorage.getItem(KEY)).toBe('3000')
    expect(localStorage.getItem('tessaloom-disclaimer')).toBe('2026-07-18-v1')
    expect(settings.loggedIn.value).toBe(false)
    expect(useRecycleSessionStore().pwd2sig).toBe('')
    expect(settings.deleteOpen.value).toBe(false)
    expect(settings.deleting.value).toBe(false)
  })

  it('removes the stored interval without storing it again when it already shows 3000', async () => {
    localStorage.setItem(KEY, '3000')
    const settings = useSettingsPage()
    await settings.deleteAll()
    expect(localStorage.getItem(KEY)).toBeNull()
  })

  it('changes nothing when the back end refuses, as while a run is active', async () => {
    signIn()
    localStorage.setItem(KEY, '4500')
    backend.answer('delete_all_app_data', new Refusal('归档任务正在运行，请先取消后再删除'))
    const settings = useSettingsPage()
    settings.deleteOpen.value = true
    await settings.deleteAll()
    expect(settings.deleteError.value).toBe('归档任务正在运行，请先取消后再删除')
    expect(settings.deleteOpen.value).toBe(true)
    expect(localStorage.getItem(KEY)).toBe('4500')
    expect(settings.interval.value).toBe(4500)
    expect(settings.loggedIn.value).toBe(true)
  })

  it('shows a failed sign-out with the interval already reset', async () => {
    signIn()
    localStorage.setItem(KEY, '4500')
    backend.answer('logout_qzone', new Refusal('注销失败'))
    const settings = useSettingsPage()
    settings.deleteOpen.value = true
    await settings.deleteAll()
    expect(settings.deleteError.value).toBe('注销失败')
    expect(settings.interval.value).toBe(3000)
    expect(settings.deleteOpen.value).toBe(true)
  })

  it('cannot be closed while deleting', () => {
    const settings = useSettingsPage()
    settings.deleteOpen.value = true
    settings.deleting.value = true
    settings.closeDelete()
    expect(settings.deleteOpen.value).toBe(true)
  })
})

describe('version', () => {
  it('shows the version the shell reports', async () => {
    appVersion.mockResolvedValue('1.0.3')
    const settings = useSettingsPage()
    await settings.loadVersion()
    expect(settings.version.value).toBe('1.0.3')
  })

  it('warns and knows no version when the shell fails', async () => {
    appVersion.mockRejectedValue('无法读取版本')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const settings = useSettingsPage()
    await settings.loadVersion()
    expect(settings.version.value).toBe('')
    expect(warn).toHaveBeenCalledWith('读取应用版本失败', '无法读取版本')
  })
})
