import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Scene } from './support/app'
import { signInFromPage } from './support/browser'
import { BrowserSuite } from './support/suite'

// The archive run of the real back end: tessaloom-host reads the fake service's feed page by
// page, with the shortest page interval.

const suite = new BrowserSuite()

function statistic(page: Page, label: string) {
  return page.locator('dt', { hasText: label }).locator('xpath=following-sibling::dd')
}

async function signedInOnTasks(items: number): Promise<Page> {
  const scene = suite.keep(await Scene.open(suite.browser, { path: '#/tasks' }))
  await scene.fake.feed({ items, pageSize: 10 })
  await scene.serveProfile('小明同学')
  await scene.fake.qr('success', '12345')
  await signInFromPage(scene, '立即登录')
  await scene.page.evaluate(() => localStorage.setItem('tessaloom-page-interval', '2000'))
  await scene.page.getByRole('button', { name: '开始归档' }).waitFor()
  return scene.page
}

describe('archive run on the back end', () => {
  it('shows the run while it reads and ends 已完成', { timeout: 60_000 }, async () => {
    const page = await signedInOnTasks(30)
    await page.getByRole('button', { name: '开始归档' }).click()
    await page.getByText('进行中', { exact: true }).waitFor({ timeout: 10_000 })
    await page.getByRole('button', { name: '归档中…' }).waitFor()
    await expect.poll(() => statistic(page, '已读取页数').textContent(), { timeout: 10_000 }).not.toBe('0')
    await suite.scene.screenshot('tasks-run-live')
    await page.getByText('已完成', { exact: true }).waitFor({ timeout: 30_000 })
    expect(await statistic(page, '已读取页数').textContent()).toBe('3')
    expect(await statistic(page, '写入记录').textContent()).toBe('30')
    const sent = suite.scene.commands.filter((command) => command.command === 'start_feed_archive')
    expect(sent).toEqual([{ command: 'start_feed_archive', args: { intervalMs: 2000 } }])
    await page.getByRole('button', { name: '开始归档' }).waitFor()
  })

  it('cancels a run after its current page, which ends 已取消', { timeout: 60_000 }, async () => {
    const page = await signedInOnTasks(200)
    await page.getByRole('button', { name: '开始归档' }).click()
    await expect.poll(() => statistic(page, '已读取页数').textContent(), { timeout: 10_000 }).not.toBe('0')
    await page.getByRole('button', { name: '取消' }).click()
    await page.getByText('已取消', { exact: true }).waitFor({ timeout: 15_000 })
    expect(Number(await statistic(page, '已读取页数').textContent())).toBeLessThan(20)
    await page.getByRole('button', { name: '开始归档' }).waitFor()
  })
})
