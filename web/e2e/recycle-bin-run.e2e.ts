import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Scene } from './support/app'
import { signInFromPage } from './support/browser'
import { PASSWORD_WINDOW, PasswordWindow } from './support/passwordWindow'
import type { ReceivedRequest, RecycleBinSpec } from './support/processes'
import { BrowserSuite } from './support/suite'

// The recycle-bin page on the real back end: tessaloom-host sends its password window, lists,
// previews and restores to the fake service's album recycle bin.

const suite = new BrowserSuite()

const OWNER = '12345'
const PASSWORD = 'qzone-pw'
const SIGNATURE = 'sig-owner-1'
const CGI = '/proxy/domain/photo.localhost/cgi-bin/common/'

const BIN: RecycleBinSpec = {
  ownerUin: OWNER,
  password: PASSWORD,
  signature: SIGNATURE,
  deletedAlbums: [
    { albumid: 'del-trip', name: '旅行' },
    { albumid: 'del-school', name: '毕业' },
  ],
  photos: [
    { lloc: 'p1', albumid: 'del-trip', name: '海边', modifytime: '2026-11-02 10:20' },
    { lloc: 'p2', albumid: 'del-school', name: '操场', modifytime: '2026-11-03 08:00' },
    { lloc: 'p3', albumid: 'del-trip', name: '山顶', modifytime: '2026-11-04 18:45' },
  ],
  albums: [{ id: 'own-family', name: '家人', total: 12 }],
  missingPreviews: ['p3'],
}

/** Signs in on the recycle-bin page of a fresh scene whose service holds the bin. */
async function signedInOnRecycleBin(spec: RecycleBinSpec = {}): Promise<Scene> {
  const scene = suite.keep(await Scene.open(suite.browser, { path: '#/recycle-bin' }))
  scene.context.setDefaultTimeout(15_000)
  await scene.fake.recycleBin({ ...BIN, ...spec })
  await scene.serveProfile('小明同学')
  await scene.fake.qr('success', OWNER)
  await signInFromPage(scene, '先登录 QQ 空间')
  return scene
}

/** Passes the check with the right password in the password window; waits for the list. */
async function verify(scene: Scene): Promise<Page> {
  await scene.page.getByRole('button', { name: '验证独立密码' }).click()
  const window = await PasswordWindow.open(scene)
  expect(await window.enter(PASSWORD)).toBe('验证成功')
  await window.closed()
  await scene.page.getByText('3 张可恢复照片').waitFor()
  return scene.page
}

/** The decoded form pairs of requests the service received on one recycle-bin address. */
async function formsSentTo(scene: Scene, cgi: string): Promise<Record<string, string>[]> {
  const received = await scene.fake.requests()
  return received.filter((request) => request.path === CGI + cgi).map(formOf)
}

function formOf(request: ReceivedRequest): Record<string, string> {
  return Object.fromEntries(new URLSearchParams(request.method === 'GET' ? request.query : request.body))
}

/** The back end's own recycle-bin list requests (Qzone's page in the password window sends one too). */
async function listsSent(scene: Scene, cgi: string): Promise<Record<string, string>[]> {
  const received = await scene.fake.requests()
  return received
    .filter(
      (request) =>
        request.path === CGI + cgi && request.headers['Referer'] === `${scene.fake.origin('user')}/${OWNER}/4`,
    )
    .map(formOf)
}

function albumEntry(page: Page, name: RegExp) {
  return page.getByRole('button', { name })
}

async function openRestoreDialog(page: Page, count: number): Promise<void> {
  await page.getByRole('button', { name: `恢复所选 (${count})` }).click()
  await page.getByText('选择恢复目标').waitFor()
}

describe('recycle bin on the back end', { timeout: 60_000 }, () => {
  it('verifies the independent password in its window, a wrong one first, and lists the bin', async () => {
    const scene = await signedInOnRecycleBin()
    const page = scene.page
    await page.getByRole('button', { name: '验证独立密码' }).click()
    const window = await PasswordWindow.open(scene)
    expect(window.page.url()).toBe(`${scene.fake.origin('user')}/${OWNER}/photo/recycle`)

    expect(await window.enter('wrong-pw')).toBe('独立密码错误')
    await page.getByRole('button', { name: '等待验证完成…' }).waitFor()
    expect(await window.enter(PASSWORD)).toBe('验证成功')
    await window.closed()
    await page.getByText('3 张可恢复照片').waitFor()
    expect((await scene.host.windows()).map((shown) => shown.label)).not.toContain(PASSWORD_WINDOW)

    const received = await scene.fake.requests()
    const attempts = received.filter((request) => request.path === `/${OWNER}/photo/recycle/verify`)
    expect(attempts.map((request) => new URLSearchParams(request.body).get('password'))).toEqual(['wrong-pw', PASSWORD])
    expect((await listsSent(scene, 'cgi_alist_recycle_v2')).map((form) => form.pwd2sig)).toEqual([SIGNATURE])
    const photoLists = await listsSent(scene, 'cgi_plist_recycle_v2')
    expect(photoLists.map((form) => [form.pwd2sig, form.albumId])).toEqual([[SIGNATURE, undefined]])

    await albumEntry(page, /旅行\s*2 张/).waitFor()
    await albumEntry(page, /毕业\s*1 张/).waitFor()
    await expect
      .poll(() => page.getByRole('img', { name: '海边' }).getAttribute('src'))
      .toMatch(/^data:image\/png;base64,/)
    await expect
      .poll(() => page.getByRole('img', { name: '操场' }).getAttribute('src'))
      .toMatch(/^data:image\/png;base64,/)
    // The preview that failed keeps the address it came with.
    expect(await page.getByRole('img', { name: '山顶' }).getAttribute('src')).toBe(
      `${scene.fake.origin('pic')}/recycle-pic/p3.png`,
    )
    const previews = (await scene.fake.requests()).filter(
      (request) =>
        request.path.startsWith('/recycle-pic/') &&
        request.headers['Referer'] === `${scene.fake.origin('user')}/${OWNER}/photo/recycle`,
    )
    expect(previews.map((request) => request.path).sort()).toEqual([
      '/recycle-pic/p1.png',
      '/recycle-pic/p2.png',
      '/recycle-pic/p3.png',
    ])
    await suite.scene.screenshot('recycle-bin-run')
  })

  it('restores chosen photos into an existing album, then into a new one', async () => {
    const scene = await signedInOnRecycleBin()
    const page = await verify(scene)

    await page.getByRole('checkbox', { name: '选择 海边' }).click()
    await openRestoreDialog(page, 1)
    await page.getByText('家人').waitFor()
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page.getByText('2 张可恢复照片').waitFor()
    expect(await formsSentTo(scene, 'cgi_recover_pic_v2')).toEqual([
      expect.objectContaining({ albumId: 'own-family', picList: 'del-trip@p1', pwd2sig: SIGNATURE, uin: OWNER }),
    ])

    await page.getByText('全选当前照片').click()
    await openRestoreDialog(page, 2)
    await page.getByRole('tab', { name: '新建相册' }).click()
    await page.getByPlaceholder('恢复相册').fill('找回的照片')
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page.getByText('选择恢复目标').waitFor({ state: 'detached', timeout: 10_000 })
    await page.getByText('0 张可恢复照片').waitFor()
    expect((await formsSentTo(scene, 'cgi_add_album_v2')).map((form) => form.albumname)).toEqual(['找回的照片'])
    const restores = await formsSentTo(scene, 'cgi_recover_pic_v2')
    // One restore per deleted album, in the order in which their photos come in the list.
    expect(restores.slice(1).map((form) => [form.albumId, form.picList])).toEqual([
      ['album-new-1', 'del-school@p2'],
      ['album-new-1', 'del-trip@p3'],
    ])
    const state = await scene.fake.recycleBinState()
    expect(state.photos).toEqual([])
    expect(state.albums).toEqual([
      { id: 'own-family', name: '家人', total: 13 },
      { id: 'album-new-1', name: '找回的照片', total: 2 },
    ])
  })

  it('restores a whole album, shows refused restores, and reads the bin again on re-entry', async () => {
    const scene = await signedInOnRecycleBin({ refuseRestoreFrom: 'del-school' })
    const page = await verify(scene)

    await page.getByRole('checkbox', { name: '选择 操场' }).click()
    await openRestoreDialog(page, 1)
    await page.getByText('家人').waitFor()
    await page.getByRole('button', { name: '确认恢复' }).click()
    await page.getByText('QQ 空间接口返回错误 -4404：照片所在相册已损坏，无法恢复').first().waitFor()
    await page.getByText('选择恢复目标').waitFor()
    await suite.scene.screenshot('recycle-bin-run-restore-refused')
    await page.getByRole('button', { name: '取消' }).click()
    await page.getByText('选择恢复目标').waitFor({ state: 'hidden' })

    await albumEntry(page, /旅行\s*2 张/).click()
    await page.getByText('2 张可恢复照片 · 旅行').waitFor()
    // The refused restore read nothing again; the album's photos are asked for by its id.
    expect((await listsSent(scene, 'cgi_plist_recycle_v2')).map((form) => form.albumId)).toEqual([
      undefined,
      'del-trip',
    ])
    await page.getByRole('button', { name: '恢复整个相册' }).click()
    await page.getByRole('button', { name: '确认恢复相册' }).click()
    await page.getByText('1 张可恢复照片').waitFor()
    expect(await formsSentTo(scene, 'cgi_recover_album_v2')).toEqual([
      expect.objectContaining({ albumId: 'del-trip', pwd2sig: SIGNATURE, uin: OWNER }),
    ])

    await albumEntry(page, /毕业\s*1 张/).click()
    await page.getByText('1 张可恢复照片 · 毕业').waitFor()
    await page.getByRole('button', { name: '恢复整个相册' }).click()
    await page.getByRole('button', { name: '确认恢复相册' }).click()
    await page.getByText('QQ 空间接口返回错误 -4404：相册已损坏，无法恢复').first().waitFor()
    await page.getByText('恢复整个相册？').waitFor()
    await page.getByRole('button', { name: '取消' }).click()
    await page.getByText('恢复整个相册？').waitFor({ state: 'hidden' })

    const state = await scene.fake.recycleBinState()
    expect(state.deletedAlbums).toEqual([{ albumid: 'del-school', name: '毕业', num: 1 }])
    expect(state.albums.map((album) => album.id)).toEqual(['own-family', 'del-trip'])

    // Leaving and coming back reads the bin again with the kept signature, without a new check.
    const listsBefore = (await listsSent(scene, 'cgi_alist_recycle_v2')).length
    await page.evaluate(() => (location.hash = '#/tasks'))
    await page.getByRole('button', { name: '开始归档' }).waitFor()
    await page.evaluate(() => (location.hash = '#/recycle-bin'))
    await page.getByText('1 张可恢复照片').waitFor()
    await albumEntry(page, /毕业\s*1 张/).waitFor()
    const lists = await listsSent(scene, 'cgi_alist_recycle_v2')
    expect(lists.slice(listsBefore).map((form) => form.pwd2sig)).toEqual([SIGNATURE])
    const attempts = (await scene.fake.requests()).filter(
      (request) => request.path === `/${OWNER}/photo/recycle/verify`,
    )
    expect(attempts).toHaveLength(1)
  })
})
