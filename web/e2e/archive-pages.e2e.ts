/**
 * The overview, media, contacts and archive pages over an archive made by a real archive run
 * against the fake service. The tests of one file share one signed-in scene and run in order:
 * the media page comes before the archive page has copied any picture, and the deletions last.
 */
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, Scene } from './support/app'
import {
  ArchiveFixture,
  COMMENTERS,
  LIKERS,
  MEDIA_TOTAL,
  OLD_YEAR_FROM,
  OWNER,
  OWNER_NAME,
  yearOf,
} from './support/archive'

let browser: Browser
let scene: Scene
let page: Page

beforeAll(async () => {
  browser = await launchBrowser()
  scene = await Scene.open(browser, { viewport: { width: 1280, height: 800 } })
  page = scene.page
  await scene.signInByQr(OWNER_NAME, OWNER)
  const archive = new ArchiveFixture(scene)
  await archive.serve()
  await archive.run()
}, 120000)

afterAll(async () => {
  await scene?.close()
  await browser?.close()
})

/** Moves within the application without reloading it, so the sign-in stays. */
async function visit(path: string): Promise<void> {
  await page.evaluate((hash) => {
    location.hash = hash
  }, `#${path}`)
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return page.evaluate(
    async ({ command, args }) => {
      const answer = await fetch(`/invoke/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      })
      return answer.json()
    },
    { command, args },
  ) as Promise<T>
}

function argsOf(command: string): Record<string, unknown>[] {
  return scene.commands.filter((sent) => sent.command === command).map((sent) => sent.args as Record<string, unknown>)
}

describe('overview page', () => {
  it('shows the size text and the totals of the archive', async () => {
    for (const [bytes, text] of [
      [1_048_575, '1024.0 KB'],
      [1_048_576, '1.0 MB'],
    ] as const) {
      // The archive's own totals, with the file size set to the boundary.
      const real = await call<Record<string, unknown>>('get_archive_overview')
      await page.route('**/invoke/get_archive_overview', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...real, databaseBytes: bytes }) }),
      )
      await scene.fake.clearRequests()
      await visit('/contacts')
      await page.getByText('CONTACTS').waitFor()
      await visit('/')
      await expect.poll(() => page.getByRole('article').filter({ hasText: '本地占用' }).innerText()).toContain(text)
      await page.unroute('**/invoke/get_archive_overview')
    }
    const totals = await call<{ dynamics: number; pictures: number }>('get_archive_overview')
    await expect
      .poll(() => page.getByText(`本地已保存 ${totals.dynamics} 条动态和 ${totals.pictures} 张图片。`).count())
      .toBe(1)
    await expect.poll(() => page.getByText('TOP 8').count()).toBe(1)
  })
})

describe('media page', () => {
  it('keeps the dialog spinner until its slow picture has come', async () => {
    await visit('/media')
    const firstTile = page.getByRole('list', { name: '归档媒体' }).getByRole('button').first()
    await firstTile.waitFor()
    await firstTile.click()
    const dialog = page.getByRole('dialog')
    await expect.poll(() => dialog.getByText('正在读取原始动态…').isVisible()).toBe(true)
    await page.waitForTimeout(1000)
    expect(await dialog.getByText('正在读取原始动态…').isVisible()).toBe(true)
    await dialog.getByText('正在读取原始动态…').waitFor({ state: 'hidden', timeout: 15000 })
    await expect.poll(() => dialog.getByRole('img', { name: /^动态图片/ }).count()).toBe(3)
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })
  })

  it('loads sixty tiles, then the rest, then says it has reached the end', async () => {
    const wall = page.getByRole('list', { name: '归档媒体' })
    expect(MEDIA_TOTAL).toBe(61)
    await expect.poll(() => wall.getByRole('listitem').count()).toBe(60)
    await expect.poll(() => page.getByText(`共 ${MEDIA_TOTAL} 项`).count()).toBe(1)
    // The wall loads the rest by itself when its end scrolls into view, which on a slow machine
    // can come before the button is clicked; either way the rest is asked for once.
    await page
      .getByRole('button', { name: '加载更多' })
      .click({ timeout: 5_000 })
      .catch(() => undefined)
    await expect.poll(() => wall.getByRole('listitem').count()).toBe(61)
    await expect.poll(() => page.getByText('已经到底了').count()).toBe(1)
    expect(argsOf('list_archived_media').slice(-2)).toEqual([
      { limit: 60, offset: 0 },
      { limit: 60, offset: 60 },
    ])
  })

  it('filters by year and sends no year for all years', async () => {
    const oldYear = yearOf(OLD_YEAR_FROM)
    await page.locator('#media-year').selectOption(String(oldYear))
    await expect.poll(() => argsOf('list_archived_media').at(-1)).toEqual({ limit: 60, offset: 0, year: oldYear })
    await expect.poll(() => page.getByText('共 21 项').count()).toBe(1)
    await page.locator('#media-year').selectOption({ label: '全部年份' })
    await expect.poll(() => argsOf('list_archived_media').at(-1)).toEqual({ limit: 60, offset: 0 })
    await expect.poll(() => page.getByText(`共 ${MEDIA_TOTAL} 项`).count()).toBe(1)
  })
})

describe('contacts page', () => {
  it('sorts ties by the back end order and searches nicknames and numbers', async () => {
    await visit('/contacts')
    const answered = await call<{ uin: string; nickname: string; likes: number; total: number }[]>('list_interactors')
    expect(answered).toHaveLength(LIKERS.length + COMMENTERS.length)
    const names = () =>
      page
        .getByRole('list', { name: '联系人列表' })
        .getByRole('listitem')
        .evaluateAll((items) => items.map((item) => item.querySelector('strong')?.textContent?.trim() ?? ''))
    await expect.poll(() => page.getByText(`共 ${answered.length} 位`).count()).toBe(1)
    // Every total is 1: the back end's order stands.
    await expect.poll(names).toEqual(answered.map((person) => person.nickname))

    await page.getByRole('combobox', { name: '排序方式' }).selectOption({ label: '点赞最多' })
    const byLikes = [...answered].sort((a, b) => b.likes - a.likes || b.total - a.total)
    await expect.poll(names).toEqual(byLikes.map((person) => person.nickname))

    await page.getByPlaceholder('搜索昵称或 QQ 号').fill('  3000')
    await expect
      .poll(names)
      .toEqual(answered.filter((person) => person.uin.includes('3000')).map((person) => person.nickname))
    await expect.poll(() => page.getByText(`共 ${answered.length} 位`).count()).toBe(1)
    await page.getByPlaceholder('搜索昵称或 QQ 号').fill('nobody')
    await expect.poll(() => page.getByText('没有匹配的联系人').count()).toBe(1)
    await page.getByPlaceholder('搜索昵称或 QQ 号').fill('')
  })
})

describe('archive page', () => {
  const card = (text: string) => page.getByRole('article').filter({ hasText: text })

  it('pages only past the page size and shows likers and comments with their toggles', async () => {
    await visit('/archives')
    await expect.poll(() => page.getByText('本人动态共 25 条，可搜索或批量管理。').count()).toBe(1)
    await expect.poll(() => page.getByText('1 - 20 / 共 25 条').count()).toBe(1)

    const busy = card('第 39 条说说')
    expect(await busy.getByText(`${LIKERS[9].nickname} 赞了`).count()).toBe(0)
    await busy.getByRole('button', { name: `等 ${LIKERS.length} 人赞了` }).click()
    await expect.poll(() => busy.getByText(LIKERS[10].nickname, { exact: false }).count()).toBe(1)
    await busy.getByRole('button', { name: '收起' }).click()
    const comments = busy.getByText(/^第 \d 条评论$/)
    await expect.poll(() => comments.count()).toBe(3)
    await busy.getByRole('button', { name: '查看全部 4 条评论' }).click()
    await expect.poll(() => comments.count()).toBe(4)
    await busy.getByRole('button', { name: '收起评论' }).waitFor()

    await page
      .getByRole('navigation', { name: '归档分类' })
      .getByRole('button', { name: /其他动态/ })
      .click()
    await expect.poll(() => page.getByText('其他动态共 20 条，可搜索或批量管理。').count()).toBe(1)
    expect(await page.getByRole('navigation', { name: '分页' }).count()).toBe(0)
    await page
      .getByRole('navigation', { name: '归档分类' })
      .getByRole('button', { name: /本人动态/ })
      .click()
    await expect.poll(() => page.getByText('本人动态共 25 条，可搜索或批量管理。').count()).toBe(1)
  })

  it('closes the picture viewer with Escape and gives the focus back to the picture that opened it', async () => {
    // The first card with pictures comes into view, so that its pictures load.
    await page
      .getByRole('article')
      .filter({ has: page.locator('.picture-slot') })
      .first()
      .scrollIntoViewIfNeeded()
    const picture = page.getByRole('button', { name: '查看动态图片 1' }).first()
    await picture.waitFor({ timeout: 15_000 })
    await picture.focus()
    await page.keyboard.press('Enter')
    const viewer = page.getByRole('dialog', { name: '查看图片' })
    await viewer.waitFor()
    await expect
      .poll(() => viewer.getByRole('button', { name: '关闭' }).evaluate((e) => e === document.activeElement))
      .toBe(true)
    await page.keyboard.press('Escape')
    await viewer.waitFor({ state: 'detached' })
    await expect.poll(() => picture.evaluate((e) => e === document.activeElement)).toBe(true)
  })

  it('plays a copied video and shows why another cannot be played', async () => {
    const playing = card('第 38 条说说')
    await playing.getByText('点击播放').click()
    await expect.poll(() => playing.locator('video[id^="archive-video-"]').count()).toBe(1)
    expect(await playing.locator('video').getAttribute('src')).toMatch(/videos/)

    const failing = card('第 37 条说说')
    await failing.getByText('点击播放').click()
    await expect.poll(() => failing.getByText(/^视频加载失败：/).count()).toBe(1)
    expect(await failing.locator('video').count()).toBe(0)
  })

  it('exports the selection with the ids a search hides, as the file the save dialog named', async () => {
    const target = join(scene.host.root, 'export.html')
    await fetch(`${scene.host.url}/__headless/save-dialog`, { method: 'POST', body: JSON.stringify({ path: target }) })
    await card('第 39 条说说').getByRole('checkbox').check()
    await card('第 36 条说说').getByRole('checkbox').check()
    await page.getByPlaceholder('搜索内容、用户或 QQ 号').fill('第 36 条')
    await expect.poll(() => page.getByRole('article').count()).toBe(1)
    await page.getByText('已选 2 条').waitFor()
    await page.getByRole('button', { name: '导出选中' }).click()
    await expect.poll(() => argsOf('export_archived_html').length).toBe(1)
    const [sent] = argsOf('export_archived_html')
    expect(sent.category).toBe('self')
    expect(sent.ids).toHaveLength(2)

    const saveDialogs = async () =>
      (await (await fetch(`${scene.host.url}/__headless/save-dialog`)).json()) as {
        defaultPath: string
        filters: unknown
      }[]
    await expect.poll(async () => (await saveDialogs()).length).toBe(1)
    const dialogs = await saveDialogs()
    const today = new Date().toISOString().slice(0, 10)
    expect(dialogs.at(-1)).toEqual({
      defaultPath: `Tessaloom-本人动态-${today}.html`,
      filters: [{ name: 'HTML 网页', extensions: ['html'] }],
    })
    await expect.poll(() => readFileSafe(target)?.length ?? 0).toBeGreaterThan(0)
    const expected = await call<string>('export_archived_html', { category: 'self', ids: sent.ids })
    const written = readFileSync(target)
    expect(written.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf]))).toBe(false)
    // The two exports differ only in their export times, which are the times of their commands.
    const exportTime = /<span id="export-time" data-time="(\d+)"><\/span>/
    const writtenAt = Number(exportTime.exec(written.toString('utf8'))?.[1])
    expect(Math.abs(writtenAt - Date.now() / 1000)).toBeLessThan(120)
    const timeless = (document: string) => document.replace(exportTime, '')
    expect(timeless(written.toString('utf8'))).toBe(timeless(expected))
    await page.getByPlaceholder('搜索内容、用户或 QQ 号').fill('')
  })

  it('deleting the whole last page shows the new last page', async () => {
    await page.getByRole('navigation', { name: '分页' }).getByRole('button', { name: '2' }).click()
    await expect.poll(() => page.getByText('21 - 25 / 共 25 条').count()).toBe(1)
    await page.getByRole('button', { name: '全选', exact: true }).click()
    await page.getByRole('button', { name: '删除所选' }).click()
    await page.getByRole('dialog').getByText('删除 5 条归档？').waitFor()
    await page.getByRole('button', { name: '确认删除' }).click()
    await expect.poll(() => page.getByText('本人动态共 20 条，可搜索或批量管理。').count()).toBe(1)
    await expect.poll(() => page.getByRole('article').count()).toBe(20)
    expect(await page.getByRole('navigation', { name: '分页' }).count()).toBe(0)
  })
})

describe('screenshots', () => {
  it('of each page, light and dark, on the desktop and 390 px wide', async () => {
    let dark = false
    for (const [name, path] of [
      ['overview', '/'],
      ['archives', '/archives'],
      ['contacts', '/contacts'],
      ['media', '/media'],
    ]) {
      for (const [size, viewport] of [
        ['desktop', { width: 1280, height: 800 }],
        ['390', { width: 390, height: 844 }],
      ] as const) {
        await page.setViewportSize(viewport)
        for (const theme of ['light', 'dark']) {
          if ((theme === 'dark') !== dark) {
            await page.getByRole('button', { name: '切换主题' }).click()
            dark = !dark
          }
          await visit('/settings')
          await visit(path)
          await page.waitForTimeout(1000)
          await scene.screenshot(`${name}-${size}-${theme}`)
        }
      }
    }
  }, 120000)
})

function readFileSafe(path: string): Buffer | undefined {
  try {
    return readFileSync(path)
  } catch {
    return undefined
  }
}
