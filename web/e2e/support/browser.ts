/**
 * Page scenes whose back-end commands the test scripts: the application runs on tessaloom-host
 * against the fake Qzone service like every end-to-end scene, but the commands the page sends
 * are answered by a FakeBackend of the test, so a scene can show states a real run reaches only
 * after minutes (rate limits, skipped positions, batch retries) or that need Qzone's album
 * recycle bin.
 */
import type { Browser } from 'playwright-core'
import { Scene } from './app'
import type { FakeBackend } from './fakeBackend'

export interface ScriptedOptions {
  /** Local storage of the page before its script runs. */
  storage?: Record<string, string>
  /** Install Playwright's clock before the page starts. */
  clock?: boolean
  /** The page's own sign-in button, pressed once the page shows it; none stays signed out. */
  signInButton?: string
}

export async function openScripted(
  browser: Browser,
  backend: FakeBackend,
  path: string,
  options: ScriptedOptions = {},
): Promise<Scene> {
  const scene = await Scene.open(browser, { path: `#${path}`, clock: options.clock })
  try {
    await scene.serveProfile('小明')
    await scene.context.route('**/invoke/**', (route) => backend.answerRequest(route))
    await scene.page.addInitScript((entries) => {
      if (sessionStorage.getItem('tessaloom-e2e-storage') !== null) return
      sessionStorage.setItem('tessaloom-e2e-storage', '1')
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value)
    }, options.storage ?? {})
    scene.context.setDefaultTimeout(15_000)
    // Start again, now with the scripted back end answering from the first command on.
    await scene.page.reload({ waitUntil: 'domcontentloaded' })
    if (options.signInButton) await signInFromPage(scene, options.signInButton)
    return scene
  } catch (error) {
    await scene.close()
    throw error
  }
}

/** Signs in through a page's own button; the QR flow closes 700 ms after its first poll. */
export async function signInFromPage(scene: Scene, button: string): Promise<void> {
  const signIn = scene.page.getByRole('button', { name: button, exact: true })
  await signIn.click()
  await signIn.waitFor({ state: 'detached', timeout: 20_000 })
  await scene.page.getByRole('dialog', { name: '登录 QQ 空间' }).waitFor({ state: 'hidden' })
}
