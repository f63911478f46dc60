import { describe, expect, it } from 'vitest'
import { Scene } from './support/app'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

describe('disclaimer gate', () => {
  it.each([
    ['nothing stored', false as const],
    ['an older version', '2026-07-18'],
    ['a version with a trailing blank', '2026-07-18-v1 '],
  ])('is shown with %s, and no command runs before acceptance', async (_name, stored) => {
    const scene = suite.keep(await Scene.open(suite.browser, { accepted: stored }))
    const { page } = scene
    const dialog = page.getByRole('dialog', { name: '免责声明与使用须知' })
    await dialog.waitFor()
    await expect(page.getByText('一、软件性质与非官方声明').isVisible()).resolves.toBe(true)
    await expect(page.getByText('十、未成年人、协议更新与争议').isVisible()).resolves.toBe(true)
    await expect(page.getByRole('button', { name: '同意并进入' }).isDisabled()).resolves.toBe(true)
    await page.keyboard.press('Escape')
    await expect(dialog.isVisible()).resolves.toBe(true)
    await page.waitForTimeout(300)
    expect(scene.commands).toEqual([])
  })

  it('enters after ticking by the label, stores the version and restores the session', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { accepted: false }))
    const { page } = scene
    await scene.screenshot('gate-light')
    await page.getByText('我已完整阅读并理解上述内容').click()
    await page.getByRole('button', { name: '同意并进入' }).click()
    await page.getByRole('heading', { name: '概览' }).waitFor()
    await expect(page.evaluate(() => localStorage.getItem('tessaloom-disclaimer'))).resolves.toBe('2026-07-18-v1')
    await expect.poll(() => suite.scene.commandNames()).toEqual(['get_login_status'])
  })

  it('is skipped for the current version, which restores the session at once', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    await scene.page.getByRole('heading', { name: '概览' }).waitFor()
    await expect(scene.page.getByRole('dialog', { name: '免责声明与使用须知' }).count()).resolves.toBe(0)
    await expect.poll(() => suite.scene.commandNames()).toEqual(['get_login_status'])
  })

  it('ends the application when refused', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { accepted: false }))
    await scene.page.getByRole('button', { name: '不同意并退出' }).click()
    await expect.poll(() => suite.scene.host.exitCode(), { timeout: 10000 }).toBe(0)
    expect(scene.commandNames()).toEqual(['exit_app'])
  })
})
