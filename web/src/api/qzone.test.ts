import { beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../platform/invoke', () => ({ invoke: (...args: unknown[]) => invoke(...args) }))

const qzone = await import('./qzone')

beforeEach(() => {
  invoke.mockReset()
  invoke.mockResolvedValue(null)
})

describe('command wrappers', () => {
  it.each([
    [
      'listArchivedFeeds without arguments',
      () => qzone.listArchivedFeeds(),
      'list_archived_feeds',
      { limit: 100, offset: 0, category: 'self' },
    ],
    [
      'listArchivedFeeds with arguments',
      () => qzone.listArchivedFeeds(20, 40, 'guestbook'),
      'list_archived_feeds',
      { limit: 20, offset: 40, category: 'guestbook' },
    ],
    [
      'listArchivedMedia without a year',
      () => qzone.listArchivedMedia(),
      'list_archived_media',
      { limit: 60, offset: 0 },
    ],
    [
      'listArchivedMedia with a year',
      () => qzone.listArchivedMedia(60, 120, 2021),
      'list_archived_media',
      { limit: 60, offset: 120, year: 2021 },
    ],
    ['countArchivedFeeds', () => qzone.countArchivedFeeds(), 'count_archived_feeds', { category: 'self' }],
    [
      'exportArchivedHtml of a category',
      () => qzone.exportArchivedHtml('other'),
      'export_archived_html',
      { category: 'other' },
    ],
    [
      'exportArchivedHtml of ids',
      () => qzone.exportArchivedHtml('self', [3, 4]),
      'export_archived_html',
      { category: 'self', ids: [3, 4] },
    ],
    ['getInteractionRanking', () => qzone.getInteractionRanking(), 'get_interaction_ranking', { limit: 8 }],
    ['loadArchivedImage', () => qzone.loadArchivedImage(7, 2), 'load_archived_image', { id: 7, pictureIndex: 2 }],
    ['startFeedArchive', () => qzone.startFeedArchive(3000), 'start_feed_archive', { intervalMs: 3000 }],
    [
      'listRecyclePhotos without an album',
      () => qzone.listRecyclePhotos('sig'),
      'list_recycle_photos',
      { pwd2sig: 'sig' },
    ],
    [
      'recoverRecyclePhotos',
      () => qzone.recoverRecyclePhotos('sig', 'a', 'b', ['p1']),
      'recover_recycle_photos',
      { pwd2sig: 'sig', sourceAlbumId: 'a', targetAlbumId: 'b', photoIds: ['p1'] },
    ],
    ['getArchiveProgress', () => qzone.getArchiveProgress(), 'get_archive_progress', {}],
    ['deleteAllAppData', () => qzone.deleteAllAppData(), 'delete_all_app_data', {}],
    ['getLoginStatus', () => qzone.getLoginStatus(), 'get_login_status', {}],
    ['exitApp', () => qzone.exitApp(), 'exit_app', {}],
  ])('%s', async (_name, run, command, args) => {
    await run()
    expect(invoke).toHaveBeenCalledWith(command, args)
    expect(Object.keys(invoke.mock.calls[0][1] as object)).toEqual(Object.keys(args))
  })

  it('passes a rejection on unchanged', async () => {
    invoke.mockRejectedValue('尚未登录 QQ 空间')
    await expect(qzone.getArchiveOverview()).rejects.toBe('尚未登录 QQ 空间')
  })
})
