/** A failed restore on the recycle-bin page is shown inside the dialog that stays open. */
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { FakeBackend, Refusal } from './support/fakeBackend'
import { FakeRecycleBin } from './support/fakeRecycleBin'
import { openScripted } from './support/browser'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

const PHOTO_FAILURE = '恢复照片失败：QQ 空间返回错误 -3000'
const ALBUM_FAILURE = '恢复相册失败：QQ 空间返回错误 -3000'

describe('recycle-bin restore failures', { timeout: 60_000 }, () => {
  it.each([
    {
      name: 'photos',
      failure: PHOTO_FAILURE,
      choose: (page: Page) => page.getByText('全选当前照片').click(),
      async open(page: Page) {
        await page.getByRole('button', { name: '恢复所选 (3)' }).click()
        await page.getByText('家人').waitFor()
      },
      confirm: '确认恢复',
    },
    {
      name: 'album',
      failure: ALBUM_FAILURE,
      choose: (page: Page) => page.getByRole('button', { name: /旅行\s*2 张/ }).click(),
      async open(page: Page) {
        await page.getByRole('button', { name: '恢复整个相册' }).click()
      },
      confirm: '确认恢复相册',
    },
  ])(
    'shows the failure of restoring $name inside the open dialog',
    async ({ name, failure, choose, open, confirm }) => {
      const backend = new FakeBackend()
      const bin = new FakeRecycleBin(backend)
      bin.refuseRestoreFrom = 'del-trip'
      backend.on('recover_recycle_album', () => new Refusal(ALBUM_FAILURE))
      const scene = suite.keep(
        await openScripted(suite.browser, backend, '/recycle-bin', { signInButton: '先登录 QQ 空间' }),
      )
      const { page } = scene
      await page.getByRole('button', { name: '验证独立密码' }).click()
      await page.getByText('3 张可恢复照片').waitFor()
      await choose(page)
      await open(page)
      await page.getByRole('button', { name: confirm }).click()
      const dialog = page.getByRole('dialog')
      await dialog.getByRole('alert').filter({ hasText: failure }).waitFor()
      expect(await dialog.getByRole('alert').isVisible()).toBe(true)
      await scene.screenshot(`recycle-bin-restore-failure-${name}`)

      // Opened again, the dialog starts without the old failure; the page's error line keeps it.
      await page.getByRole('button', { name: '取消' }).click()
      await dialog.waitFor({ state: 'hidden' })
      await open(page)
      await dialog.getByRole('button', { name: confirm }).waitFor()
      expect(await dialog.getByRole('alert').count()).toBe(0)
      expect(await page.getByRole('alert').filter({ hasText: failure }).count()).toBe(1)
      expect(bin.restored).toEqual([])
    },
  )
})
