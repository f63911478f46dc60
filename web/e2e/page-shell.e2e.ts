import { describe, expect, it } from 'vitest'
import { Scene } from './support/app'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

describe('page shell document', () => {
  it('is Chinese, titled for the product and fixed in scale', async () => {
    const scene = suite.keep(await Scene.open(suite.browser))
    const { page } = scene
    await expect(page.title()).resolves.toBe('Tessaloom · Brindlemark 出品')
    await expect(page.evaluate(() => document.documentElement.lang)).resolves.toBe('zh-CN')
    await expect(page.locator('meta[name=viewport]').getAttribute('content')).resolves.toBe(
      'width=device-width, initial-scale=1.0, maximum-scale=1.0, minimum-scale=1.0, user-scalable=no, viewport-fit=cover',
    )
  })
})
