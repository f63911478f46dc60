/**
 * What the dark theme, narrow windows and the keyboard show: text against its own background in
 * the "更多" drawer and in native selects, the settings page's interval field at 390 px, focus
 * outlines on dialog buttons, names of the icon-only sidebar links, and the video tile's play
 * mark beside its placeholder.
 */
import { describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { Scene } from './support/app'
import { openScripted } from './support/browser'
import { contrast, isTransparent } from './support/colours'
import { FakeBackend } from './support/fakeBackend'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

interface Box {
  x: number
  y: number
  width: number
  height: number
}

async function box(locator: Locator): Promise<Box> {
  const found = await locator.boundingBox()
  if (!found) throw new Error('the element is not rendered')
  return found
}

function overlaps(a: Box, b: Box): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
}

async function darken(page: Page): Promise<void> {
  await page.getByRole('button', { name: '切换主题' }).click()
  await expect.poll(() => page.locator('.app-shell').getAttribute('class')).toContain('app-dark')
}

/** Presses Tab until the focused element's text is `text`; answers its outline and the colour behind it. */
async function tabTo(page: Page, text: string) {
  for (let press = 0; press < 20; press += 1) {
    await page.keyboard.press('Tab')
    const focused = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null
      if (!element || element === document.body) return null
      const style = getComputedStyle(element)
      let behind: Element | null = element.parentElement
      while (behind && isClear(getComputedStyle(behind).backgroundColor)) behind = behind.parentElement
      return {
        text: element.textContent?.trim() ?? '',
        outlineStyle: style.outlineStyle,
        outlineWidth: parseFloat(style.outlineWidth),
        outlineColor: style.outlineColor,
        background: behind ? getComputedStyle(behind).backgroundColor : 'rgb(255, 255, 255)',
      }
      function isClear(colour: string): boolean {
        return colour === 'transparent' || /,\s*0\)$/.test(colour)
      }
    })
    if (focused?.text === text) return focused
  }
  throw new Error(`Tab never reached "${text}"`)
}

describe('dark theme', { timeout: 60_000 }, () => {
  it.each([390, 767])('shows the "更多" drawer row titles against their rows at %i px', async (width) => {
    const scene = suite.keep(await Scene.open(suite.browser, { viewport: { width, height: 844 } }))
    const { page } = scene
    await darken(page)
    await page.getByRole('button', { name: '打开更多页面' }).click()
    const drawer = page.getByRole('navigation', { name: '更多页面' })
    await drawer.waitFor()
    await page.waitForTimeout(400)
    for (const label of ['联系人', '设置']) {
      const row = drawer.getByRole('button', { name: new RegExp(label) })
      const title = await row.locator('strong').evaluate((element) => getComputedStyle(element).color)
      const card = await row.evaluate((element) => getComputedStyle(element).backgroundColor)
      expect(contrast(title, card), `${label}: ${title} on ${card}`).toBeGreaterThanOrEqual(4.5)
    }
    await scene.screenshot(`more-drawer-dark-${width}px`)
  })

  it.each(['light', 'dark'])('draws the native select and its options in the %s scheme', async (theme) => {
    const backend = new FakeBackend().on('list_archived_media', () => ({ items: [], total: 0, years: [2025, 2024] }))
    const scene = suite.keep(await openScripted(suite.browser, backend, '/media'))
    const { page } = scene
    if (theme === 'dark') await darken(page)
    const select = page.locator('select#media-year')
    await expect.poll(() => select.locator('option').count()).toBe(3)
    const drawn = await select.evaluate((element) =>
      [element, ...element.querySelectorAll('option')].map((part) => {
        const style = getComputedStyle(part)
        return { scheme: style.colorScheme, color: style.color, background: style.backgroundColor }
      }),
    )
    for (const part of drawn) {
      expect(part.scheme).toBe(theme)
      expect(isTransparent(part.background), `background ${part.background}`).toBe(false)
      expect(contrast(part.color, part.background), `${part.color} on ${part.background}`).toBeGreaterThanOrEqual(4.5)
    }
  })
})

describe('narrow window', { timeout: 60_000 }, () => {
  it.each(['light', 'dark'])(
    'shows the three parts of the interval field side by side at 390 px (%s)',
    async (theme) => {
      const scene = suite.keep(
        await Scene.open(suite.browser, { viewport: { width: 390, height: 844 }, path: '#/settings' }),
      )
      const { page } = scene
      if (theme === 'dark') await darken(page)
      const minus = page.getByRole('button', { name: '减少间隔' })
      const field = page.getByRole('textbox', { name: '单页获取间隔' })
      const plus = page.getByRole('button', { name: '增加间隔' })
      await field.waitFor()
      const card = await box(page.locator('.setting-card').filter({ has: field }))
      const [left, middle, right] = [await box(minus), await box(field), await box(plus)]
      for (const part of [left, middle, right]) {
        expect(part.width).toBeGreaterThan(0)
        expect(part.x).toBeGreaterThanOrEqual(card.x)
        expect(part.x + part.width).toBeLessThanOrEqual(card.x + card.width)
      }
      expect(left.x + left.width).toBeLessThanOrEqual(middle.x + 1)
      expect(middle.x + middle.width).toBeLessThanOrEqual(right.x + 1)
      // Room for "30,000" and its unit.
      expect(middle.width).toBeGreaterThanOrEqual(80)
      expect(await field.inputValue()).toBe('3,000')
      await scene.screenshot(`settings-390px-${theme}`)
    },
  )
})

describe('keyboard', { timeout: 60_000 }, () => {
  it.each(['light', 'dark'])('outlines the focused buttons of a confirmation dialog (%s)', async (theme) => {
    const scene = suite.keep(await Scene.open(suite.browser, { path: '#/settings' }))
    const { page } = scene
    if (theme === 'dark') await darken(page)
    await page.getByRole('button', { name: '删除所有数据' }).click()
    await page.getByText('所有账号的本地归档和媒体缓存都将被永久删除。').waitFor()
    for (const name of ['取消', '确认全部删除']) {
      const focused = await tabTo(page, name)
      expect(focused.outlineStyle, name).not.toBe('none')
      expect(focused.outlineWidth, name).toBeGreaterThanOrEqual(2)
      expect(contrast(focused.outlineColor, focused.background), `${name} outline`).toBeGreaterThanOrEqual(3)
    }
    await scene.screenshot(`settings-delete-dialog-focus-${theme}`)
  })

  it('outlines the focused buttons of the disclaimer', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { accepted: false }))
    const { page } = scene
    await page.locator('#accept-disclaimer').check()
    for (const name of ['不同意并退出', '同意并进入']) {
      const focused = await tabTo(page, name)
      expect(focused.outlineStyle, name).not.toBe('none')
      expect(focused.outlineWidth, name).toBeGreaterThanOrEqual(2)
    }
    await scene.screenshot('disclaimer-focus')
  })

  it('names every link of the collapsed sidebar', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    await expect.poll(() => page.locator('.app-shell').getAttribute('class')).toContain('sidebar-collapsed')
    const links = page.locator('.sidebar a')
    await expect.poll(() => links.count()).toBe(7)
    const names = await links.evaluateAll((all) => all.map((link) => link.getAttribute('aria-label')))
    expect(names).toEqual(['概览', '归档', '联系人', '媒体', '任务', '回收站', '设置'])
  })
})

describe('media wall', { timeout: 60_000 }, () => {
  it.each(['light', 'dark'])(
    'keeps the play mark of a video without a cover clear of its placeholder (%s)',
    async (theme) => {
      const video = {
        key: 'v-1',
        dynamicId: 1,
        mediaType: 'video',
        pictureIndex: null,
        url: 'http://video.localhost/1.mp4',
        coverUrl: null,
        publishedAt: 1_760_000_000,
        authorUin: '10001',
        authorName: '小明',
        content: '海边',
      }
      const backend = new FakeBackend().on('list_archived_media', () => ({ items: [video], total: 1, years: [2025] }))
      const scene = suite.keep(await openScripted(suite.browser, backend, '/media'))
      const { page } = scene
      if (theme === 'dark') await darken(page)
      const tile = page.locator('.media-tile')
      await tile.getByText('视频', { exact: true }).waitFor()
      const play = await box(tile.locator('.play-mark i'))
      const picture = await box(tile.locator('.tile-picture'))
      expect(play.width).toBeGreaterThan(0)
      expect(overlaps(play, picture)).toBe(true)
      for (const part of [tile.locator('.tile-placeholder i'), tile.getByText('视频', { exact: true })]) {
        expect(overlaps(play, await box(part))).toBe(false)
      }
      await scene.screenshot(`media-video-placeholder-${theme}`)
    },
  )
})
