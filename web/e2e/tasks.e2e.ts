import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { FakeBackend } from './support/fakeBackend'
import { FakeArchive, skipRecord } from './support/fakeArchive'
import { openScripted } from './support/browser'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

function setUp(): { backend: FakeBackend; archive: FakeArchive } {
  const backend = new FakeBackend()
  return { backend, archive: new FakeArchive(backend) }
}

async function openTasks(backend: FakeBackend, clock = false): Promise<Page> {
  const scene = suite.keep(await openScripted(suite.browser, backend, '/tasks', { clock, signInButton: '立即登录' }))
  const page = scene.page
  // Signed in on the page, which lists the skips at its next refresh: enter it again for one.
  await go(page, '#/settings')
  await page.getByRole('heading', { name: '单页获取间隔' }).waitFor()
  await go(page, '#/tasks')
  await page.getByRole('heading', { name: 'QQ 空间动态归档' }).waitFor()
  return page
}

function statistic(page: Page, label: string) {
  return page.locator('dt', { hasText: label }).locator('xpath=following-sibling::dd')
}

async function go(page: Page, route: string): Promise<void> {
  await page.evaluate((hash) => (location.hash = hash), route)
}

describe('archive run', { timeout: 60_000 }, () => {
  it('runs a whole archive from the page and stops polling when it has ended', async () => {
    const { backend, archive } = setUp()
    const page = await openTasks(backend)
    await page.getByText('未开始', { exact: true }).waitFor()
    await page.getByRole('button', { name: '开始归档' }).click()
    await page.getByRole('button', { name: '归档中…' }).waitFor()
    await page.getByText('进行中', { exact: true }).waitFor()
    expect(backend.callsOf('start_feed_archive')).toEqual([{ intervalMs: 3000 }])
    archive.page()
    archive.page()
    await expect.poll(() => statistic(page, '写入记录').textContent()).toBe('20')
    await page.getByText('正在读取第 3 页').waitFor()
    await suite.scene.screenshot('tasks-running')
    archive.page()
    archive.end('completed', '归档完成，共读取 3 页')
    await page.getByText('已完成', { exact: true }).waitFor()
    await page.getByRole('button', { name: '开始归档' }).waitFor()
    expect(await statistic(page, '已读取页数').textContent()).toBe('3')
    const polls = backend.callsOf('get_archive_progress').length
    await page.waitForTimeout(1500)
    expect(backend.callsOf('get_archive_progress').length).toBe(polls)
  })

  it('cancels a run, which ends 已取消', async () => {
    const { backend, archive } = setUp()
    const page = await openTasks(backend)
    await page.getByRole('button', { name: '开始归档' }).click()
    archive.page()
    await page.getByRole('button', { name: '取消' }).click()
    await page.getByText('已取消', { exact: true }).waitFor()
    await page.getByText('归档已取消', { exact: true }).waitFor()
    expect(backend.callsOf('cancel_feed_archive')).toHaveLength(1)
    await page.getByRole('button', { name: '取消' }).waitFor({ state: 'detached' })
  })

  it('counts a rate-limited run down to 继续归档', async () => {
    const { backend, archive } = setUp()
    const page = await openTasks(backend, true)
    // From here the page's time moves only when the test moves it.
    const paused = (await page.evaluate(() => Date.now())) + 5_000
    await page.clock.pauseAt(paused)
    await page.getByRole('button', { name: '开始归档' }).click()
    await expect.poll(() => backend.callsOf('start_feed_archive').length).toBe(1)
    archive.page()
    archive.end('limited', '已达到接口频率上限，请稍后继续', paused / 1000 + 600)
    await page.getByText('频率保护', { exact: true }).waitFor()
    await page.getByRole('button', { name: '请等待 10:00' }).waitFor()
    // The countdown moves on the page's poll timer, which the run's last answers restart; on a
    // slow machine they can land after the first second has been run, so time moves on in steps
    // until the next second shows.
    const waiting = page.getByRole('button', { name: '请等待 09:59' })
    await page.clock.runFor(1_200)
    await expect
      .poll(async () => (await waiting.isVisible()) || (await page.clock.runFor(100), false), { timeout: 15_000 })
      .toBe(true)
    expect(await waiting.isDisabled()).toBe(true)
    await page.getByText('等待 09:59 后可继续').waitFor()
    await suite.scene.screenshot('tasks-rate-limited')
    await page.clock.fastForward(600_000)
    await page.clock.runFor(600)
    await page.getByRole('button', { name: '继续归档' }).waitFor()
    expect(await page.getByRole('button', { name: '继续归档' }).isEnabled()).toBe(true)
    await page.getByText('现在可以继续归档').waitFor()
  })
})

describe('skipped positions', { timeout: 60_000 }, () => {
  it('shows the offsets of advance 0, 1 and 8 and filters by state', async () => {
    const { backend, archive } = setUp()
    archive.skips = [
      skipRecord(1, { cursorOffset: 40, offsetAdvance: 0 }),
      skipRecord(2, { cursorOffset: 50, offsetAdvance: 1, retryCount: 2, lastRetryAt: 1_765_000_500 }),
      skipRecord(3, {
        cursorOffset: 60,
        offsetAdvance: 8,
        resolvedAt: 1_765_000_600,
        recoveredRecords: 7,
        retryCount: 1,
        lastRetryAt: 1_765_000_600,
      }),
    ]
    const page = await openTasks(backend)
    await page.getByText('异常跳过列表').waitFor()
    await page.getByText('第 3 页 · offset 40（待定位）').waitFor()
    await page.getByText('第 4 页 · offset 50', { exact: true }).waitFor()
    await page.getByText('第 5 页 · offset 60–67').waitFor()
    await page.getByText(/ · 已重试 2 次 · 最近 /).waitFor()
    await page.getByText(/ · 恢复 7 条$/).waitFor()
    await suite.scene.screenshot('tasks-skips')
    const tabs = page.getByRole('tablist', { name: '按恢复状态筛选' })
    await tabs.getByRole('tab', { name: /已恢复/ }).click()
    await page.getByText('第 3 页 · offset 40（待定位）').waitFor({ state: 'detached' })
    await page.getByRole('button', { name: '清理已恢复' }).click()
    await page.getByText('已清理 1 条已恢复记录').waitFor()
    expect(await tabs.getByRole('tab', { name: /全部/ }).getAttribute('aria-selected')).toBe('true')
  })

  it('stops a batch retry on request', async () => {
    const { backend, archive } = setUp()
    archive.skips = [skipRecord(1), skipRecord(2), skipRecord(3)]
    const page = await openTasks(backend)
    await page.getByRole('button', { name: '一键重试（3）' }).click()
    await page.getByText('批量重试异常位置').waitFor()
    archive.recoverNext(4)
    await page.getByText('正在重试 2/3 · 已恢复 1').waitFor()
    await page.getByRole('button', { name: '批量重试中…' }).first().waitFor()
    await suite.scene.screenshot('tasks-batch')
    await page.getByRole('button', { name: '停止重试' }).click()
    await page.getByRole('button', { name: '正在停止…' }).waitFor()
    await page.getByText('正在停止批量重试…').waitFor()
    await page.getByText(' · 等待当前请求结束后停止').waitFor()
    expect(backend.callsOf('cancel_feed_archive')).toHaveLength(1)
    archive.endBatch()
    await page.getByText('已停止批量重试：本次恢复 1 条').waitFor()
    await page.getByRole('button', { name: '开始归档' }).waitFor()
  })

  it('follows a batch after leaving the page and coming back', async () => {
    const { backend, archive } = setUp()
    archive.skips = [skipRecord(1), skipRecord(2), skipRecord(3)]
    const page = await openTasks(backend)
    await page.getByRole('button', { name: '一键重试（3）' }).click()
    await page.getByText('批量重试异常位置').waitFor()
    await go(page, '#/settings')
    await page.getByRole('heading', { name: '单页获取间隔' }).waitFor()
    const pollsAway = backend.callsOf('get_archive_progress').length
    await page.waitForTimeout(1300)
    expect(backend.callsOf('get_archive_progress').length).toBe(pollsAway)
    archive.recoverNext(2)
    await go(page, '#/tasks')
    await page.getByText('正在重试 2/3 · 已恢复 1').waitFor()
    await page.getByRole('button', { name: '批量重试中…' }).first().waitFor()
    archive.endBatch()
    await page.getByRole('button', { name: '开始归档' }).waitFor()
    await page.getByText('批量重试异常位置').waitFor({ state: 'detached' })
  })
})
