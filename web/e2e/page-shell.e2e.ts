import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser, Scene } from './support/app'

let browser: Browser
let scene: Scene | undefined

beforeAll(async () => {
  browser = await launchBrowser()
})

afterAll(async () => {
  await browser?.close()
})

afterEach(async () => {
  await scene?.close()
  scene = undefined
})

describe('page shell document', () => {
  it('is Chinese, titled for the product and fixed in scale', async () => {
    scene = await Scene.open(browser)
    const { page } = scene
    await expect(page.title()).resolves.toBe('Tessaloom · Brindlemark 出品')
    await expect(page.evaluate(() => document.documentElement.lang)).resolves.toBe('zh-CN')
    await expect(page.locator('meta[name=viewport]').getAttribute('content')).resolves.toBe(
      'width=device-width, initial-scale=1.0, maximum-scale=1.0, minimum-scale=1.0, user-scalable=no, viewport-fit=cover',
    )
  })
})
