import { beforeEach, describe, expect, it, vi } from 'vitest'
import { deferred, dynamicRecord } from '../testing/records'
import type { ArchivedDynamic } from '../api/types'
import { effectScope } from 'vue'

const qzone = {
  listArchivedFeeds: vi.fn(),
  countArchivedFeeds: vi.fn(),
  exportArchivedHtml: vi.fn(),
  deleteArchivedFeeds: vi.fn(),
  clearArchivedFeeds: vi.fn(),
  loadArchivedVideo: vi.fn(),
}
const platform = {
  saveDialog: vi.fn(),
  writeFile: vi.fn(),
  convertFileSrc: vi.fn((path: string) => `asset://localhost/${path}`),
}
vi.mock('../api/qzone', () => qzone)
vi.mock('../platform', () => platform)

const { useArchiveBrowser } = await import('./useArchiveBrowser')

const hooks = { releasePictures: vi.fn(), cardsRendered: vi.fn() }
const player = { play: vi.fn() }

function rows(...ids: number[]): ArchivedDynamic[] {
  return ids.map((id) => dynamicRecord({ id, content: `动态 ${id}`, videoUrl: 'http://video.localhost/v.mp4' }))
}

/** An archive of `count` dynamics answered page by page. */
function archiveOf(count: number) {
  let held = Array.from({ length: count }, (_, index) => index + 1)
  qzone.listArchivedFeeds.mockImplementation(async (limit: number, offset: number) =>
    rows(...held.slice(offset, offset + limit)),
  )
  qzone.countArchivedFeeds.mockImplementation(async () => held.length)
  qzone.deleteArchivedFeeds.mockImplementation(async (ids: number[]) => {
    held = held.filter((id) => !ids.includes(id))
    return ids.length
  })
}

beforeEach(() => {
  for (const mock of [...Object.values(qzone), ...Object.values(platform), ...Object.values(hooks), player.play])
    mock.mockReset()
  platform.convertFileSrc.mockImplementation((path: string) => `asset://localhost/${path}`)
  vi.stubGlobal('document', { getElementById: vi.fn(() => player), querySelector: vi.fn(() => null) })
  archiveOf(45)
})

describe('loading a page', () => {
  it('asks the page and its count of the category, and empties the selection', async () => {
    const browser = useArchiveBrowser(hooks)
    browser.selection.ids.value = [1]
    await browser.paging.load()
    expect(qzone.listArchivedFeeds).toHaveBeenCalledWith(20, 0, 'self')
    expect(qzone.countArchivedFeeds).toHaveBeenCalledWith('self')
    expect(browser.paging.list.value).toHaveLength(20)
    expect(browser.paging.total.value).toBe(45)
    expect(browser.selection.ids.value).toEqual([])
    expect(hooks.releasePictures).toHaveBeenCalledBefore(hooks.cardsRendered)
  })

  it('deleting the whole last page shows the new last page', async () => {
    const browser = useArchiveBrowser(hooks)
    await browser.paging.load()
    browser.paging.changePage(40, 20)
    await vi.waitFor(() => expect(browser.paging.loading.value).toBe(false))
    browser.selection.ids.value = [41, 42, 43, 44, 45]
    browser.selection.openDelete('selected')
    await browser.selection.confirmDelete()
    expect(qzone.deleteArchivedFeeds).toHaveBeenCalledWith([41, 42, 43, 44, 45])
    expect(browser.paging.firstRow.value).toBe(20)
    expect(browser.paging.list.value.map((dynamic) => dynamic.id)).toEqual(
      Array.from({ length: 20 }, (_, index) => index + 21),
    )
    expect(browser.selection.deleteDialog.visible).toBe(false)
  })

  it('keeps the list and total when the count fails, and shows the text', async () => {
    const browser = useArchiveBrowser(hooks)
    await browser.paging.load()
    qzone.countArchivedFeeds.mockRejectedValueOnce('尚未登录 QQ 空间')
    await browser.paging.load()
    expect(browser.errorLine.value).toBe('尚未登录 QQ 空间')
    expect(browser.paging.total.value).toBe(45)
    expect(browser.paging.list.value).toHaveLength(20)
    expect(browser.paging.loading.value).toBe(false)
  })

  it('drops the answer of a load that a category click overtook', async () => {
    const slow = deferred<ArchivedDynamic[]>()
    qzone.listArchivedFeeds.mockReturnValueOnce(slow.promise)
    const browser = useArchiveBrowser(hooks)
    const first = browser.paging.load()
    browser.paging.changeCategory('other')
    await vi.waitFor(() => expect(browser.paging.loading.value).toBe(false))
    slow.resolve(rows(900))
    await first
    expect(browser.paging.category.value).toBe('other')
    expect(browser.paging.list.value.map((dynamic) => dynamic.id)).not.toContain(900)
  })

  it('a category change empties the search and returns to the first page; the current tab changes nothing', async () => {
    const browser = useArchiveBrowser(hooks)
    browser.paging.firstRow.value = 20
    browser.paging.search.value = '动态'
    browser.paging.changeCategory('self')
    expect(qzone.listArchivedFeeds).not.toHaveBeenCalled()
    browser.paging.changeCategory('guestbook')
    expect(browser.paging.firstRow.value).toBe(0)
    expect(browser.paging.search.value).toBe('')
    expect(qzone.listArchivedFeeds).toHaveBeenCalledWith(20, 0, 'guestbook')
  })

  it('another page size keeps the page that holds the first row', () => {
    const browser = useArchiveBrowser(hooks)
    browser.paging.firstRow.value = 40
    browser.paging.changePage(0, 30)
    expect(browser.paging.firstRow.value).toBe(30)
    expect(browser.paging.pageSize.value).toBe(30)
  })
})

describe('export', () => {
  it('writes the chosen selection, hidden ids included, as UTF-8 without a byte-order mark', async () => {
    qzone.exportArchivedHtml.mockResolvedValue('<p>导出</p>')
    platform.saveDialog.mockResolvedValue('/tmp/out.html')
    const browser = useArchiveBrowser(hooks)
    await browser.paging.load()
    browser.selection.ids.value = [3, 1]
    browser.paging.search.value = '动态 2'
    await browser.htmlExport.exportHtml(true)
    expect(qzone.exportArchivedHtml).toHaveBeenCalledWith('self', [3, 1])
    const options = platform.saveDialog.mock.calls[0][0]
    expect(options.defaultPath).toMatch(/^Tessaloom-本人动态-\d{4}-\d{2}-\d{2}\.html$/)
    expect(options.filters).toEqual([{ name: 'HTML 网页', extensions: ['html'] }])
    const [path, bytes] = platform.writeFile.mock.calls[0]
    expect(path).toBe('/tmp/out.html')
    expect([...bytes]).toEqual([...new TextEncoder().encode('<p>导出</p>')])
    expect(bytes[0]).not.toBe(0xef)
    expect(browser.errorLine.value).toBe('')
    expect(browser.htmlExport.exporting.value).toBe(false)
  })

  it('exports the whole category without ids', async () => {
    qzone.exportArchivedHtml.mockResolvedValue('')
    platform.saveDialog.mockResolvedValue(null)
    const browser = useArchiveBrowser(hooks)
    await browser.htmlExport.exportHtml(false)
    expect(qzone.exportArchivedHtml).toHaveBeenCalledWith('self', undefined)
    expect(platform.writeFile).not.toHaveBeenCalled()
    expect(browser.errorLine.value).toBe('')
  })

  it('ignores an export of an empty selection', async () => {
    const browser = useArchiveBrowser(hooks)
    await browser.htmlExport.exportHtml(true)
    expect(qzone.exportArchivedHtml).not.toHaveBeenCalled()
  })

  it('shows a failed write after "导出失败：" and keeps the selection', async () => {
    qzone.exportArchivedHtml.mockResolvedValue('<p></p>')
    platform.saveDialog.mockResolvedValue('/tmp/out.html')
    platform.writeFile.mockRejectedValue('写入文件失败：权限不足')
    const browser = useArchiveBrowser(hooks)
    browser.selection.ids.value = [1]
    await browser.htmlExport.exportHtml(true)
    expect(browser.errorLine.value).toBe('导出失败：写入文件失败：权限不足')
    expect(browser.selection.ids.value).toEqual([1])
  })
})

describe('deletion', () => {
  it('keeps the dialog open and shows the text when it fails', async () => {
    qzone.clearArchivedFeeds.mockRejectedValue('归档任务正在运行')
    const browser = useArchiveBrowser(hooks)
    browser.selection.openDelete('all')
    await browser.selection.confirmDelete()
    expect(browser.selection.deleteDialog.visible).toBe(true)
    expect(browser.errorLine.value).toBe('归档任务正在运行')
    expect(browser.selection.deleting.value).toBe(false)
  })
})

describe('video', () => {
  it('plays the copy through the asset address', async () => {
    qzone.loadArchivedVideo.mockResolvedValue('/videos/1-1.mp4')
    player.play.mockResolvedValue(undefined)
    const browser = useArchiveBrowser(hooks)
    await browser.cards.playVideo(rows(1)[0])
    expect(browser.cards.videos.get(1)).toEqual({
      address: 'asset://localhost//videos/1-1.mp4',
      loading: false,
      error: '',
    })
    expect(player.play).toHaveBeenCalled()
  })

  it.each([
    [
      'the copy fails',
      () => qzone.loadArchivedVideo.mockRejectedValue('视频下载失败：HTTP 404'),
      '视频加载失败：视频下载失败：HTTP 404',
    ],
    [
      'the player refuses',
      () => {
        qzone.loadArchivedVideo.mockResolvedValue('/v.mp4')
        player.play.mockRejectedValue(new Error('NotSupportedError'))
      },
      '视频加载失败：播放器无法播放该视频：NotSupportedError',
    ],
  ])('shows the failure when %s', async (_case, arrange, text) => {
    arrange()
    const browser = useArchiveBrowser(hooks)
    await browser.cards.playVideo(rows(1)[0])
    expect(browser.cards.videos.get(1)?.error).toBe(text)
    expect(browser.cards.videos.get(1)?.loading).toBe(false)
  })

  it('asks once while the video loads', async () => {
    const path = deferred<string>()
    qzone.loadArchivedVideo.mockReturnValue(path.promise)
    const browser = useArchiveBrowser(hooks)
    const first = browser.cards.playVideo(rows(1)[0])
    void browser.cards.playVideo(rows(1)[0])
    path.resolve('/v.mp4')
    await first
    expect(qzone.loadArchivedVideo).toHaveBeenCalledTimes(1)
  })
})

describe('leaving the page', () => {
  it('drops a load under way and releases the media when the scope ends', async () => {
    const slow = deferred<ArchivedDynamic[]>()
    qzone.listArchivedFeeds.mockReturnValueOnce(slow.promise)
    const page = effectScope()
    const browser = page.run(() => useArchiveBrowser(hooks))!
    const loading = browser.paging.load()
    hooks.releasePictures.mockClear()
    page.stop()
    expect(hooks.releasePictures).toHaveBeenCalledOnce()
    slow.resolve(rows(1))
    await loading
    expect(browser.paging.list.value).toEqual([])
    expect(hooks.cardsRendered).not.toHaveBeenCalled()
  })
})
