import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { FakeBackend } from './support/fakeBackend'
import { FakeRecycleBin } from './support/fakeRecycleBin'
import { openScripted } from './support/browser'
import { BrowserSuite } from './support/suite'

const suite = new BrowserSuite()

function setUp(): { backend: FakeBackend; bin: FakeRecycleBin } {
  const backend = new FakeBackend()
  return { backend, bin: new FakeRecycleBin(backend) }
}

/** Opens the page and passes the independent-password check. */
async function openVerified(backend: FakeBackend): Promise<Page> {
  const scene = suite.keep(
    await openScripted(suite.browser, backend, '/recycle-bin', { signInButton: '先登录 QQ 空间' }),
  )
  const page = scene.page
  await page.getByRole('button', { name: '验证独立密码' }).click()
  await page.getByText('3 张可恢复照片').waitFor()
  return page
}

async function chooseAll(page: Page): Promise<void> {
  await page.getByText('全选当前照片').click()
  await page.getByRole('button', { name: '恢复所选 (3)' }).click()
  await page.getByText('选择恢复目标').waitFor()
}

describe('recycle-bin page', { timeout: 60_000 }, () => {
  it('keeps checking through empty answers, then lists the recycle bin', async () => {
    const { backend, bin } = setUp()
    bin.emptyChecks = 2
    const scene = suite.keep(
      await openScripted(suite.browser, backend, '/recycle-bin', { signInButton: '先登录 QQ 空间' }),
    )
    const page = scene.page
    await page.getByText('需要验证 QQ 空间独立密码').waitFor()
    await suite.scene.screenshot('recycle-bin-verify')
    await page.getByRole('button', { name: '验证独立密码' }).click()
    await page.getByRole('button', { name: '等待验证完成…' }).waitFor()
    await page.getByText('请在弹出窗口完成验证，成功后会自动刷新。').waitFor()
    await page.getByText('3 张可恢复照片').waitFor()
    expect(backend.callsOf('check_recycle_password')).toHaveLength(3)
    expect(backend.callsOf('list_recycle_albums')).toEqual([{ pwd2sig: 'sig-e2e' }])
    await page.getByRole('button', { name: /旅行\s*2 张/ }).waitFor()
    await page.getByRole('button', { name: /毕业\s*1 张/ }).waitFor()
    await expect.poll(() => page.getByRole('img', { name: '海边' }).getAttribute('src')).toMatch(/^data:image\/png/)
    await suite.scene.screenshot('recycle-bin')
  })

  it('restores into a new album that the album list never shows, by the id of the create answer', async () => {
    const { backend, bin } = setUp()
    const page = await openVerified(backend)
    await chooseAll(page)
    await page.getByRole('tab', { name: '新建相册' }).click()
    await page.getByPlaceholder('恢复相册').fill('找回的照片')
    await suite.scene.screenshot('recycle-bin-restore-dialog')
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page.getByText('选择恢复目标').waitFor({ state: 'detached', timeout: 10_000 })
    await page.getByText('0 张可恢复照片').waitFor()
    expect(backend.callsOf('create_qzone_album')).toEqual([{ name: '找回的照片' }])
    expect(backend.callsOf('list_qzone_albums')).toHaveLength(5)
    expect(bin.restored).toEqual([
      { sourceAlbumId: 'del-trip', targetAlbumId: 'own-new', photoIds: ['p1', 'p3'] },
      { sourceAlbumId: 'del-school', targetAlbumId: 'own-new', photoIds: ['p2'] },
    ])
  })

  it('reports a new album it cannot find an id for, and keeps the dialog open', async () => {
    const { backend, bin } = setUp()
    bin.createdAlbumId = null
    const page = await openVerified(backend)
    await chooseAll(page)
    await page.getByRole('tab', { name: '新建相册' }).click()
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page
      .locator('#app')
      .getByText('Error: 相册已创建，但响应中缺少相册 ID，请刷新后重试')
      .waitFor({ timeout: 10_000 })
    await page.getByText('选择恢复目标').waitFor()
    expect(backend.callsOf('create_qzone_album')).toHaveLength(1)
    expect(bin.restored).toEqual([])
  })

  it('keeps the first group restored when the second fails', async () => {
    const { backend, bin } = setUp()
    bin.refuseRestoreFrom = 'del-school'
    const page = await openVerified(backend)
    await chooseAll(page)
    await page.getByText('家人').waitFor()
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page.locator('#app').getByText('恢复照片失败：QQ 空间返回错误 -3000').waitFor()
    await page.getByText('选择恢复目标').waitFor()
    expect(bin.restored).toEqual([{ sourceAlbumId: 'del-trip', targetAlbumId: 'own-family', photoIds: ['p1', 'p3'] }])
    await suite.scene.screenshot('recycle-bin-restore-failed')
  })

  it('offers only the whole-album restore while a deleted album is shown', async () => {
    const { backend, bin } = setUp()
    const page = await openVerified(backend)
    await page.getByRole('button', { name: /旅行\s*2 张/ }).click()
    await page.getByText('当前为整册恢复模式').waitFor()
    await page.getByText('2 张可恢复照片 · 旅行').waitFor()
    expect(await page.getByRole('checkbox').count()).toBe(0)
    expect(await page.getByText('全选当前照片').count()).toBe(0)
    expect(await page.getByRole('button', { name: /恢复所选/ }).count()).toBe(0)
    await suite.scene.screenshot('recycle-bin-album-mode')
    await page.getByRole('button', { name: '恢复整个相册' }).click()
    await page.getByText('将恢复回收站相册“旅行”中的全部内容。恢复后该相册会从回收站移除。').waitFor()
    await page.getByRole('button', { name: '确认恢复相册' }).click()
    await page.getByText('1 张可恢复照片').waitFor()
    expect(bin.deletedAlbums.map((album) => album.albumid)).toEqual(['del-school'])
  })
})
