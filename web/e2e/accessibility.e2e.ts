/**
 * Every page, the "更多" drawer, the sign-in dialog, a confirmation dialog and the picture viewer,
 * scanned by axe-core in light and dark at 1180 x 760 and 390 x 844; at 390 px every page is
 * also checked for sideways scrolling and cut-off controls. Screenshots of every page in both
 * themes at 1180, 767 and 390 px wide are kept under build/e2e-screenshots/.
 *
 * One host and one browser page for the file: an archive made by a real archive run, signed in;
 * only the skip list and Qzone's album recycle bin are scripted, since the fake service has no
 * way to produce them.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, Scene } from './support/app'
import { ArchiveFixture, OWNER, OWNER_NAME } from './support/archive'
import { skipRecord } from './support/fakeArchive'
import { FakeBackend } from './support/fakeBackend'
import { FakeRecycleBin } from './support/fakeRecycleBin'
import { accessibilityFindings, layoutFaults } from './support/scan'

const WIDE = { width: 1180, height: 760 }
const NARROW = { width: 390, height: 844 }
const THEMES = ['light', 'dark'] as const
type Theme = (typeof THEMES)[number]

/** Each page, with what shows once its data has come. */
const PAGES: { name: string; path: string; ready: (page: Page) => Promise<void> }[] = [
  { name: 'overview', path: '/', ready: (page) => page.getByText(/^本地已保存 \d+ 条动态/).waitFor() },
  { name: 'archives', path: '/archives', ready: (page) => page.getByRole('article').first().waitFor() },
  { name: 'contacts', path: '/contacts', ready: (page) => page.getByText('CONTACTS').waitFor() },
  {
    name: 'media',
    path: '/media',
    ready: (page) => page.getByRole('list', { name: '归档媒体' }).getByRole('listitem').first().waitFor(),
  },
  { name: 'tasks', path: '/tasks', ready: (page) => page.getByText('异常跳过列表').waitFor() },
  { name: 'recycle-bin', path: '/recycle-bin', ready: (page) => page.getByText('3 张可恢复照片').waitFor() },
  {
    name: 'settings',
    path: '/settings',
    ready: (page) => page.getByRole('heading', { name: '单页获取间隔' }).waitFor(),
  },
]

const RECYCLE_COMMANDS = new Set([
  'open_recycle_password_window',
  'check_recycle_password',
  'close_recycle_password_window',
  'list_recycle_albums',
  'list_recycle_photos',
  'load_recycle_photo_preview',
  'list_qzone_albums',
  'create_qzone_album',
  'recover_recycle_photos',
  'recover_recycle_album',
])

let browser: Browser
let scene: Scene
let page: Page
let theme: Theme = 'light'

function commandOf(url: URL): string {
  return url.pathname.startsWith('/invoke/') ? decodeURIComponent(url.pathname.slice('/invoke/'.length)) : ''
}

async function visit(path: string): Promise<void> {
  await page.evaluate((hash) => {
    location.hash = hash
  }, `#${path}`)
}

async function setTheme(wanted: Theme): Promise<void> {
  if (wanted === theme) return
  await page.getByRole('button', { name: '切换主题' }).click()
  await page.waitForFunction(
    (dark) => document.querySelector('.app-shell')?.classList.contains('app-dark') === dark,
    wanted === 'dark',
  )
  theme = wanted
}

/** Opens a page and waits until its data and the page change have settled. */
async function open(entry: (typeof PAGES)[number]): Promise<void> {
  // Through another page, so that every visit enters the page afresh.
  await visit(entry.path === '/settings' ? '/' : '/settings')
  await visit(entry.path)
  await entry.ready(page)
  await page.waitForTimeout(400)
}

/** Findings of a scan of the page as it stands, with the layout faults at narrow widths. */
async function check(include?: string, layout = false): Promise<string[]> {
  const found = await accessibilityFindings(page, include)
  if (layout) found.push(...(await layoutFaults(page)))
  return found
}

beforeAll(async () => {
  browser = await launchBrowser()
  scene = await Scene.open(browser, { viewport: WIDE })
  page = scene.page
  scene.context.setDefaultTimeout(15_000)
}, 60_000)

afterAll(async () => {
  await scene?.close()
  await browser?.close()
})

describe('signed out', () => {
  it('the sign-in dialog, light and dark, wide and narrow', { timeout: 60_000 }, async () => {
    await scene.fake.qr('waiting')
    const findings: Record<string, string[]> = {}
    for (const viewport of [WIDE, NARROW]) {
      await page.setViewportSize(viewport)
      for (const wanted of THEMES) {
        await setTheme(wanted)
        await page.getByRole('button', { name: '登录 QQ 空间' }).first().click()
        const dialog = page.getByRole('dialog', { name: '登录 QQ 空间' })
        await dialog.getByRole('img', { name: 'QQ 登录二维码' }).waitFor()
        await page.waitForTimeout(300)
        const found = await check()
        if (found.length) findings[`sign-in-${viewport.width}-${wanted}`] = found
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'hidden' })
      }
    }
    expect(findings).toEqual({})
  })
})

describe('signed in with an archive', () => {
  beforeAll(async () => {
    await page.setViewportSize(WIDE)
    await setTheme('light')
    await scene.signInByQr(OWNER_NAME, OWNER)
    const archive = new ArchiveFixture(scene)
    await archive.serve()
    await archive.run()
    // A pending and a recovered skip, and Qzone's album recycle bin.
    const skips = [
      skipRecord(1),
      skipRecord(2, { retryCount: 1, lastRetryAt: 1_765_000_300, resolvedAt: 1_765_000_300, recoveredRecords: 12 }),
    ]
    await page.route(
      (url) => commandOf(url) === 'list_archive_skips',
      (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(skips) }),
    )
    const backend = new FakeBackend()
    new FakeRecycleBin(backend).emptyChecks = 0
    await page.route(
      (url) => RECYCLE_COMMANDS.has(commandOf(url)),
      (route) => backend.answerRequest(route),
    )
    await visit('/recycle-bin')
    await page.getByRole('button', { name: '验证独立密码' }).click()
    await page.getByText('3 张可恢复照片').waitFor()
  }, 180_000)

  for (const viewport of [WIDE, NARROW]) {
    const narrow = viewport === NARROW
    for (const wanted of THEMES) {
      it(`every page and its dialogs at ${viewport.width} px, ${wanted}`, { timeout: 120_000 }, async () => {
        await page.setViewportSize(viewport)
        await setTheme(wanted)
        const findings: Record<string, string[]> = {}
        const keep = (name: string, found: string[]) => {
          if (found.length) findings[name] = found
        }
        for (const entry of PAGES) {
          await open(entry)
          keep(entry.name, await check(undefined, narrow))
          await scene.screenshot(`page-${entry.name}-${viewport.width}-${wanted}`)
        }

        // A confirmation dialog.
        await open(PAGES.find((entry) => entry.name === 'settings')!)
        await page.getByRole('button', { name: '删除所有数据' }).click()
        await page.getByText('所有账号的本地归档和媒体缓存都将被永久删除。').waitFor()
        await page.waitForTimeout(300)
        keep('confirmation-dialog', await check())
        await page.getByRole('button', { name: '取消', exact: true }).click()
        await page.getByText('所有账号的本地归档和媒体缓存都将被永久删除。').waitFor({ state: 'hidden' })

        // The picture viewer.
        await open(PAGES.find((entry) => entry.name === 'archives')!)
        await page
          .getByRole('button', { name: /^查看动态图片/ })
          .first()
          .click()
        const viewer = page.getByRole('dialog', { name: '查看图片' })
        await viewer.waitFor()
        await page.waitForTimeout(400)
        keep('picture-viewer', await check())
        await viewer.getByRole('button', { name: '关闭' }).click()
        await viewer.waitFor({ state: 'hidden' })

        // The "更多" drawer, which only narrow windows have.
        if (narrow) {
          await page.getByRole('button', { name: '打开更多页面' }).click()
          await page.getByRole('navigation', { name: '更多页面' }).waitFor()
          await page.waitForTimeout(400)
          keep('more-drawer', await check())
          await page.keyboard.press('Escape')
          await page.getByRole('navigation', { name: '更多页面' }).waitFor({ state: 'hidden' })
        }
        expect(findings).toEqual({})
      })
    }
  }

  // The scans above keep the 1180 and 390 px screenshots; the in-between width is taken here.
  it('screenshots of every page, light and dark, at 767 px', { timeout: 180_000 }, async () => {
    await page.setViewportSize({ width: 767, height: 844 })
    for (const wanted of THEMES) {
      await setTheme(wanted)
      for (const entry of PAGES) {
        await open(entry)
        await scene.screenshot(`page-${entry.name}-767-${wanted}`)
      }
    }
  })
})
