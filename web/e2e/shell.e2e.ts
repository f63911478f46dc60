import { describe, expect, it } from 'vitest'
import { Scene } from './support/app'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

describe('application shell', () => {
  it('starts light with a collapsed sidebar; the brand button expands it and the separate button collapses it', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    const shell = page.locator('.app-shell')
    await shell.waitFor()
    await expect(shell.getAttribute('class')).resolves.toContain('sidebar-collapsed')
    await expect(shell.getAttribute('class')).resolves.not.toContain('app-dark')
    await scene.screenshot('shell-light-collapsed')

    await page.getByRole('button', { name: '展开侧边栏' }).click()
    await expect.poll(() => shell.getAttribute('class')).not.toContain('sidebar-collapsed')
    // Expanded, the brand button does nothing.
    await page.getByRole('button', { name: 'Tessaloom' }).click()
    await expect(shell.getAttribute('class')).resolves.not.toContain('sidebar-collapsed')
    await scene.screenshot('shell-light-expanded')
    await page.getByRole('button', { name: '折叠侧边栏' }).click()
    await expect.poll(() => shell.getAttribute('class')).toContain('sidebar-collapsed')

    await page.getByRole('button', { name: '切换主题' }).click()
    await expect.poll(() => shell.getAttribute('class')).toContain('app-dark')
    await page.getByRole('button', { name: '展开侧边栏' }).click()
    await page.waitForTimeout(300)
    await scene.screenshot('shell-dark-expanded')

    await page.reload()
    await shell.waitFor()
    await expect(shell.getAttribute('class')).resolves.toBe('app-shell sidebar-collapsed')
  })

  it('navigates with the sidebar and titles each page', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    const nav = page.getByRole('navigation', { name: '主要导航' })
    for (const [label, heading, hash] of [
      ['归档', '归档内容', '#/archives'],
      ['联系人', '联系人', '#/contacts'],
      ['媒体', '媒体', '#/media'],
      ['任务', '归档任务', '#/tasks'],
      ['回收站', '相册回收站', '#/recycle-bin'],
      ['概览', '概览', '#/'],
    ]) {
      await nav.getByRole('link', { name: label }).click()
      await page.getByRole('heading', { level: 1, name: heading }).waitFor()
      expect(new URL(page.url()).hash).toBe(hash)
    }
    await page.getByRole('link', { name: '设置' }).click()
    await page.getByRole('heading', { level: 1, name: '设置' }).waitFor()
  })

  it('shows "Tessaloom" and an empty page area for an unknown path', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { path: '#/nope' }))
    const { page } = scene
    await page.getByRole('heading', { level: 1, name: 'Tessaloom' }).waitFor()
    await expect(page.locator('.page-area').innerHTML()).resolves.toBe('<!---->')
  })

  it.each([
    [767, true],
    [768, false],
  ])('at %i px wide shows the bottom bar: %s', async (width, mobile) => {
    const scene = suite.keep(await Scene.open(suite.browser, { viewport: { width, height: 760 } }))
    const { page } = scene
    await page.locator('.app-shell').waitFor()
    await expect(page.getByRole('navigation', { name: '移动端导航' }).isVisible()).resolves.toBe(mobile)
    await expect(page.getByRole('navigation', { name: '主要导航' }).isVisible()).resolves.toBe(!mobile)
    await scene.screenshot(`shell-${width}px`)
  })

  it('opens the "更多" drawer on a narrow window and marks the button on its pages', async () => {
    const scene = suite.keep(await Scene.open(suite.browser, { viewport: { width: 390, height: 760 } }))
    const { page } = scene
    const more = page.getByRole('button', { name: '打开更多页面' })
    await more.click()
    const drawer = page.getByRole('navigation', { name: '更多页面' })
    await drawer.waitFor()
    await page.waitForTimeout(400)
    await scene.screenshot('shell-390px-more-drawer')
    await drawer.getByRole('button', { name: /联系人/ }).click()
    await page.getByRole('heading', { level: 1, name: '联系人' }).waitFor()
    await drawer.waitFor({ state: 'hidden' })
    await expect(more.getAttribute('class')).resolves.toContain('mobile-link-active')
    await page.getByRole('navigation', { name: '移动端导航' }).getByRole('link', { name: '媒体' }).click()
    await page.getByRole('heading', { level: 1, name: '媒体' }).waitFor()
    await expect(more.getAttribute('class')).resolves.not.toContain('mobile-link-active')
  })
})

describe('input guards', () => {
  it('swallow zoom, view-source, help and developer keys, Ctrl+wheel, pinching and the context menu', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    await page.locator('.app-shell').waitFor()
    const outcome = await page.evaluate(() => {
      const reached: string[] = []
      window.addEventListener('keydown', (event) => reached.push(event.key))
      const key = (init: KeyboardEventInit) => {
        const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true })
        document.body.dispatchEvent(event)
        return event.defaultPrevented
      }
      const guarded = [
        key({ key: '+', ctrlKey: true }),
        key({ key: '-', ctrlKey: true }),
        key({ key: '=', ctrlKey: true }),
        key({ key: '0', ctrlKey: true }),
        key({ key: 'U', ctrlKey: true }),
        key({ key: 'F1' }),
        key({ key: 'I', ctrlKey: true, shiftKey: true }),
        key({ key: 'J', metaKey: true, shiftKey: true }),
        key({ key: 'C', ctrlKey: true, shiftKey: true }),
      ]
      const free = [key({ key: 'c', ctrlKey: true }), key({ key: 'a' }), key({ key: 'i', shiftKey: true })]
      const wheel = (ctrlKey: boolean) => {
        const event = new WheelEvent('wheel', { deltaY: -100, ctrlKey, bubbles: true, cancelable: true })
        document.body.dispatchEvent(event)
        return event.defaultPrevented
      }
      const touches = (count: number) => {
        const list = Array.from(
          { length: count },
          (_, i) => new Touch({ identifier: i, target: document.body, clientX: 10 * i, clientY: 10 }),
        )
        const event = new TouchEvent('touchmove', { touches: list, bubbles: true, cancelable: true })
        document.body.dispatchEvent(event)
        return event.defaultPrevented
      }
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      document.body.dispatchEvent(menu)
      return {
        guarded,
        free,
        reached,
        ctrlWheel: wheel(true),
        plainWheel: wheel(false),
        pinch: touches(2),
        oneFinger: touches(1),
        menu: menu.defaultPrevented,
      }
    })
    expect(outcome.guarded).toEqual(Array(9).fill(true))
    expect(outcome.free).toEqual([false, false, false])
    expect(outcome.reached).toEqual(['c', 'a', 'i'])
    expect(outcome).toMatchObject({ ctrlWheel: true, plainWheel: false, pinch: true, oneFinger: false, menu: true })
  })
})
