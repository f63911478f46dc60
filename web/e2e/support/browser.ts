import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import { inject } from 'vitest'
import type { FakeBackend } from './fakeBackend'

export const ARTIFACTS = fileURLToPath(new URL('../artifacts/', import.meta.url))

/** Debian's Chromium (Playwright gives it a fresh profile) with nothing that reaches for the network. */
export async function launchBrowser(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  return {
    browser,
    close: () => browser.close(),
  }
}

export interface OpenOptions {
  /** Local storage of the page before its script runs. */
  storage?: Record<string, string>
  /** The page's time at start (milliseconds); the clock then only moves when the test says. */
  clockAt?: number
}

/**
 * Opens the front end at a route with the back end answered by `backend`. Requests that
 * neither the page server nor the fake back end answer are aborted, so nothing leaves loopback.
 */
export async function openPage(
  browser: Browser,
  backend: FakeBackend,
  route: string,
  options: OpenOptions = {},
): Promise<{ page: Page; context: BrowserContext }> {
  const base = inject('pageBase')
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: 'zh-CN' })
  await context.route('**/*', (request) => {
    const url = new URL(request.request().url())
    const forBackend = url.pathname.startsWith('/invoke/') || url.pathname === '/app-version'
    if (url.origin === base && !forBackend) return request.fallback()
    return backend.answerRequest(request)
  })
  if (options.storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem('e2e-storage-set')) return
      sessionStorage.setItem('e2e-storage-set', '1')
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value)
    }, options.storage)
  }
  context.setDefaultTimeout(8_000)
  const page = await context.newPage()
  if (options.clockAt !== undefined) await page.clock.install({ time: options.clockAt })
  await page.goto(`${base}/e2e/app.html#${route}`)
  return { page, context }
}

/** Saves a screenshot of the page under e2e/artifacts. */
export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true })
}
