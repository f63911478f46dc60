import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { FakeBackend, Refusal } from './support/fakeBackend'
import { openScripted } from './support/browser'

const KEY = 'tessaloom-page-interval'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

async function openSettings(backend: FakeBackend, storage: Record<string, string> = {}): Promise<Page> {
  const scene = suite.keep(await openScripted(suite.browser, backend, '/settings', { storage, signInButton: '登录' }))
  const page = scene.page
  await page.getByRole('heading', { name: '单页获取间隔' }).waitFor()
  return page
}

function intervalField(page: Page) {
  return page.getByRole('textbox', { name: '单页获取间隔' })
}

async function stored(page: Page): Promise<string | null> {
  return page.evaluate((key) => localStorage.getItem(key), KEY)
}

describe('settings page', { timeout: 60_000 }, () => {
  it('shows the account, a stored 4500 as "4,500 ms" and the version', async () => {
    const page = await openSettings(new FakeBackend(), { [KEY]: '4500' })
    await expect.poll(() => intervalField(page).inputValue()).toBe('4,500')
    await page.getByText('ms', { exact: true }).waitFor()
    await page.getByText('小明（QQ 10001）').waitFor()
    await page.getByText('v1.0.3').waitFor()
    await suite.scene.screenshot('settings')
    await page.getByRole('button', { name: '查看协议' }).click()
    await page.getByText('Tessaloom是一款本地归档工具。我们重视你的账号与空间内容安全。').waitFor()
    await suite.scene.screenshot('settings-privacy')
    await page.getByRole('button', { name: '我已了解' }).click()
    await page.getByText('1. 数据存储').waitFor({ state: 'detached' })
  })

  it.each([
    { typed: '1000', shown: '2,000', kept: '2000', leave: 'blur' },
    { typed: '45000', shown: '30,000', kept: '30000', leave: 'Enter' },
    { typed: '', shown: '3,000', kept: '3000', leave: 'Tab' },
  ])('typing $typed and leaving with $leave stores $kept', async ({ typed, shown, kept, leave }) => {
    const page = await openSettings(new FakeBackend(), { [KEY]: '4500' })
    const field = intervalField(page)
    await field.fill(typed)
    if (leave === 'blur') await page.getByRole('heading', { name: '关于' }).click()
    else await field.press(leave)
    await expect.poll(() => stored(page)).toBe(kept)
    await expect.poll(() => field.inputValue()).toBe(shown)
  })

  it('steps from 29800 to the upper bound with the plus button, and back with the arrow key', async () => {
    const page = await openSettings(new FakeBackend(), { [KEY]: '29800' })
    await page.getByRole('button', { name: '增加间隔' }).click()
    await expect.poll(() => stored(page)).toBe('30000')
    await expect.poll(() => intervalField(page).inputValue()).toBe('30,000')
    expect(await page.getByRole('button', { name: '增加间隔' }).isDisabled()).toBe(true)
    await intervalField(page).press('ArrowDown')
    await expect.poll(() => stored(page)).toBe('29500')
  })

  it('deletes all data, then resets the interval and signs out', async () => {
    const backend = new FakeBackend().on('delete_all_app_data', () => null)
    const page = await openSettings(backend, { [KEY]: '4500', 'tessaloom-disclaimer': '2026-07-18-v1' })
    await page.getByRole('button', { name: '删除所有数据' }).click()
    await page.getByText('所有账号的本地归档和媒体缓存都将被永久删除。').waitFor()
    await suite.scene.screenshot('settings-delete-dialog')
    await page.getByRole('button', { name: '确认全部删除' }).click()
    await page.getByText('尚未登录 QQ 空间').waitFor()
    await page.getByRole('button', { name: '确认全部删除' }).waitFor({ state: 'detached' })
    expect(await intervalField(page).inputValue()).toBe('3,000')
    expect(await stored(page)).toBe('3000')
    expect(await page.evaluate(() => localStorage.getItem('tessaloom-disclaimer'))).toBe('2026-07-18-v1')
    expect(backend.calls.map((call) => call.command).slice(-2)).toEqual(['delete_all_app_data', 'logout_qzone'])
  })

  it('changes nothing when deleting is refused while a run is active', async () => {
    const backend = new FakeBackend().on(
      'delete_all_app_data',
      () => new Refusal('归档任务正在运行，请先取消任务再删除数据'),
    )
    const page = await openSettings(backend, { [KEY]: '4500' })
    await page.getByRole('button', { name: '删除所有数据' }).click()
    await page.getByRole('button', { name: '确认全部删除' }).click()
    await page.getByRole('alert').getByText('归档任务正在运行，请先取消任务再删除数据').waitFor()
    await page.getByRole('button', { name: '确认全部删除' }).waitFor()
    await suite.scene.screenshot('settings-delete-refused')
    await page.getByRole('button', { name: '取消' }).click()
    await page.getByText('小明（QQ 10001）').waitFor()
    expect(await stored(page)).toBe('4500')
    expect(await intervalField(page).inputValue()).toBe('4,500')
    expect(backend.callsOf('logout_qzone')).toHaveLength(0)
  })
})
