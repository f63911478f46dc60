/**
 * The independent-password window of the recycle-bin page, shown as the desktop shell would
 * show it: the test host only keeps a record of the window, so a browser page of the scene loads
 * the window's address with the window's own start script, and what its web view would report
 * (the requests it sends, its title and address) is passed on to the host's record. The page the
 * window shows is the fake service's password page, where the test types the password.
 */
import type { Page } from 'playwright-core'
import type { Scene } from './app'

export const PASSWORD_WINDOW = 'qzone-recycle-auth'
const MIRROR_EVERY_MS = 100

export class PasswordWindow {
  private mirroring = true
  private readonly ended: Promise<void>

  private constructor(
    private readonly scene: Scene,
    readonly page: Page,
  ) {
    page.on('request', (request) => {
      if (!this.mirroring) return
      const sent = { url: request.url(), method: request.method() }
      void scene.host.scriptWindow(PASSWORD_WINDOW, { request: sent }).catch(() => undefined)
    })
    this.ended = this.mirror()
  }

  /** Waits until the application has opened the window on its address, and shows it. */
  static async open(scene: Scene): Promise<PasswordWindow> {
    let address = ''
    let initScript = ''
    await expectSoon(async () => {
      const shown = (await scene.host.windows()).find((window) => window.label === PASSWORD_WINDOW)
      address = shown?.url ?? ''
      initScript = shown?.initScript ?? ''
      return address !== '' && address !== 'about:blank'
    }, 'the password window opens on its address')
    const page = await scene.context.newPage()
    await page.addInitScript(initScript)
    await page.goto(address)
    return new PasswordWindow(scene, page)
  }

  /** Types a password into the service's page and sends it; waits for the page's verdict. */
  async enter(password: string): Promise<string> {
    const status = this.page.locator('#status')
    await this.page.evaluate(() => (document.getElementById('status')!.textContent = ''))
    await this.page.getByLabel('独立密码').fill(password)
    await this.page.getByRole('button', { name: '验证' }).click()
    await status.filter({ hasText: /.+/ }).waitFor()
    return (await status.textContent()) ?? ''
  }

  /** Resolves once the application has closed the window; the page is closed with it. */
  closed(): Promise<void> {
    return this.ended
  }

  /** Passes the page's title and address on to the host until the window is closed there. */
  private async mirror(): Promise<void> {
    while (this.mirroring) {
      const windows = await this.scene.host.windows().catch(() => [])
      if (!windows.some((window) => window.label === PASSWORD_WINDOW)) break
      try {
        await this.scene.host.scriptWindow(PASSWORD_WINDOW, { title: await this.page.title(), url: this.page.url() })
      } catch {
        // Closed meanwhile: the next look ends the loop.
      }
      await new Promise((done) => setTimeout(done, MIRROR_EVERY_MS))
    }
    this.mirroring = false
    await this.page.close().catch(() => undefined)
  }
}

async function expectSoon(check: () => Promise<boolean>, what: string, timeoutMs = 10_000): Promise<void> {
  const until = Date.now() + timeoutMs
  while (!(await check())) {
    if (Date.now() > until) throw new Error(`timed out waiting until ${what}`)
    await new Promise((done) => setTimeout(done, MIRROR_EVERY_MS))
  }
}
