import { describe, expect, it } from 'vitest'
import { Scene } from './support/app'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

function polls(current: Scene): number {
  return current.commandNames().filter((name) => name === 'poll_qr_login').length
}

/** Opens the sign-in dialog on a paused clock and waits for the QR image. */
async function openDialogOnPausedClock(current: Scene): Promise<void> {
  const { page } = current
  await page.locator('.app-shell').waitFor()
  await page.clock.pauseAt(new Date('2026-12-13T10:00:00Z'))
  await page.getByRole('button', { name: '登录 QQ 空间' }).first().click()
  await page.getByRole('img', { name: 'QQ 登录二维码' }).waitFor()
}

describe('QR sign-in', () => {
  it('polls 1800 ms after the code, closes 700 ms after success and shows the nickname', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { clock: true }))
    const { page, fake } = scene
    await scene.serveProfile('小明同学')
    await fake.qr('waiting')
    await openDialogOnPausedClock(scene)
    await expect(page.getByText('请使用手机 QQ 扫描二维码').isVisible()).resolves.toBe(true)

    await page.clock.runFor(1799)
    expect(polls(scene)).toBe(0)
    await scene.screenshot('login-dialog-qr')
    await page.clock.runFor(1)
    await expect.poll(() => polls(suite.scene)).toBe(1)

    await fake.qr('scanned')
    await page.clock.runFor(1800)
    await page.getByText('已扫码，请在手机上确认登录').waitFor()
    await scene.screenshot('login-dialog-scanned')

    await fake.qr('success')
    await page.clock.runFor(1800)
    await expect.poll(() => suite.scene.commandNames()).toContain('sync_cookies_to_webview')
    const dialog = page.getByRole('dialog', { name: '登录 QQ 空间' })
    await page.clock.runFor(699)
    await expect(dialog.isVisible()).resolves.toBe(true)
    await page.clock.runFor(1)
    await page.clock.runFor(500)
    await dialog.waitFor({ state: 'hidden' })

    const chip = page.getByRole('button', { name: '打开账号菜单' })
    await expect(chip.innerText()).resolves.toContain('小明同学')
    await expect(chip.innerText()).resolves.toContain('QQ 12345')

    // The profile request carried the credentials the back end returned.
    const profile = (await fake.requests()).find((request) => request.path.endsWith('fcg_get_vipinfo_mobile'))
    expect(profile?.query).toMatch(/^get_all=1&uin=12345&g_tk=\d+$/)
    expect(profile?.headers.Cookie).toContain('p_skey=PSKEY')
    expect(profile?.headers.Referer).toBe(`${fake.origin('user')}/12345`)
    await page.clock.resume()
    await scene.screenshot('shell-signed-in')
  })

  it('stops polling when the dialog is closed', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { clock: true }))
    const { page, fake } = scene
    await fake.qr('waiting')
    await openDialogOnPausedClock(scene)
    await page.keyboard.press('Escape')
    await page.clock.runFor(10000)
    await page.waitForTimeout(200)
    expect(polls(scene)).toBe(0)
  })

  it('offers "刷新二维码" once the code has expired, which fetches a new one', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { clock: true }))
    const { page, fake } = scene
    await fake.qr('expired')
    await page.getByRole('button', { name: '切换主题' }).click()
    await openDialogOnPausedClock(scene)
    await page.clock.runFor(1800)
    const refresh = page.getByRole('button', { name: '刷新二维码' })
    await refresh.waitFor()
    await expect(page.getByText('二维码已失效，请刷新后重试').isVisible()).resolves.toBe(true)
    await scene.screenshot('login-dialog-expired-dark')
    await fake.qr('waiting')
    await refresh.click()
    await expect.poll(() => suite.scene.commandNames().filter((name) => name === 'start_qr_login').length).toBe(2)
    await refresh.waitFor({ state: 'hidden' })
  })
})

describe('web sign-in', () => {
  it('checks the login window 2000 ms after it opened and returns to the QR view when it is closed', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { clock: true }))
    const { page, host, fake } = scene
    await fake.qr('waiting')
    await openDialogOnPausedClock(scene)
    await page.getByRole('button', { name: '使用 QQ 账号密码登录' }).click()
    await page.getByText('在新窗口中完成 QQ 登录后，登录凭证将自动同步到本软件。').waitFor()
    await expect.poll(async () => (await host.windows()).map((window) => window.label)).toContain('qq-web-login')
    await page.clock.runFor(1999)
    expect(scene.commandNames()).not.toContain('check_web_login')
    await page.clock.runFor(1)
    await page.getByText('等待登录完成…').waitFor()
    await page.getByRole('button', { name: '返回扫码登录' }).waitFor()
    await scene.screenshot('login-dialog-web')

    await host.scriptWindow('qq-web-login', { close: true })
    await page.clock.runFor(2000)
    await page.getByText('登录窗口已关闭').waitFor()
    await expect(page.getByRole('button', { name: '使用 QQ 账号密码登录' }).isVisible()).resolves.toBe(true)
    await expect(page.getByRole('button', { name: '刷新二维码' }).count()).resolves.toBe(0)
  })
})

describe('account', () => {
  it('opens the space in the window "qzone-browser" and focuses it on a second click', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page, host, fake } = scene
    await scene.signInByQr('阿青')
    const chip = page.getByRole('button', { name: '打开账号菜单' })
    await chip.click()
    await page.getByRole('button', { name: 'QQ 空间' }).click()
    await expect
      .poll(async () => (await host.windows()).filter((window) => window.label === 'qzone-browser'))
      .toEqual([expect.objectContaining({ url: `${fake.origin('user')}/12345`, title: 'QQ 空间' })])
    await expect
      .poll(() => suite.scene.facilities.filter((name) => name !== 'fetch'))
      .toEqual(['windowExists', 'createWebWindow'])
    await chip.click()
    await page.getByRole('button', { name: 'QQ 空间' }).click()
    await expect
      .poll(() => suite.scene.facilities.filter((name) => name !== 'fetch'))
      .toEqual(['windowExists', 'createWebWindow', 'windowExists', 'focusWindow'])
    expect((await host.windows()).filter((window) => window.label === 'qzone-browser')).toHaveLength(1)
  })

  it('signs out locally even when the logout command fails', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    await scene.signInByQr('阿青')
    await page.route('**/invoke/logout_qzone', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('退出失败') }),
    )
    await page.getByRole('link', { name: '归档' }).first().click()
    // The sign-out must start from the archive page, not while the navigation is still under way.
    await page.getByRole('heading', { level: 1, name: '归档内容' }).waitFor()
    await page.getByRole('button', { name: '打开账号菜单' }).click()
    await page.getByRole('button', { name: '退出登录' }).click()
    const chip = page.getByRole('button', { name: '登录 QQ 空间' }).first()
    await chip.waitFor()
    await expect(chip.innerText()).resolves.toContain('尚未登录')
    // A failed logout stays on the page it was on.
    expect(new URL(page.url()).hash).toBe('#/archives')
    expect(scene.commandNames()).toContain('logout_qzone')
  })

  it('restores the signed-in user after a reload', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    await scene.signInByQr('阿青')
    await page.reload()
    const chip = page.getByRole('button', { name: '打开账号菜单' })
    await chip.waitFor()
    await expect(chip.innerText()).resolves.toContain('阿青')
  })

  it('signs out through the popover and returns to the overview', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { path: '#/media' }))
    const { page } = scene
    await scene.signInByQr('阿青')
    await page.getByRole('button', { name: '打开账号菜单' }).click()
    await page.getByRole('button', { name: 'QQ 空间' }).waitFor()
    await scene.screenshot('account-popover')
    await page.getByRole('button', { name: '退出登录' }).click()
    await page.getByRole('button', { name: '登录 QQ 空间' }).first().waitFor()
    await page.getByRole('heading', { level: 1, name: '概览' }).waitFor()
  })
})
