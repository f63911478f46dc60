import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { deferred, dynamicRecord } from '../testing/records'

const qzone = {
  getArchiveOverview: vi.fn(),
  listArchivedFeeds: vi.fn(),
  getArchiveProgress: vi.fn(),
  getInteractionRanking: vi.fn(),
}
const fetchAvatar = vi.fn()
vi.mock('../api/qzone', () => qzone)
vi.mock('../shared/avatarFetch', () => ({ fetchAvatar: (uin: string) => fetchAvatar(uin) }))

const { useOverview } = await import('./useOverview')

const TOTALS = { dynamics: 3, pictures: 5, comments: 2, likes: 7, databaseBytes: 1_048_576 }
const PROGRESS = {
  status: 'completed',
  pages: 2,
  fetched: 3,
  saved: 4,
  skipped: 0,
  message: '归档完成',
  retryAt: null,
  batchRetry: null,
}

function start(signedIn: boolean) {
  const loggedIn = ref(signedIn)
  const scope = effectScope()
  const overview = scope.run(() => useOverview(loggedIn))!
  return { loggedIn, scope, overview }
}

beforeEach(() => {
  for (const mock of [...Object.values(qzone), fetchAvatar]) mock.mockReset()
  qzone.getArchiveOverview.mockResolvedValue(TOTALS)
  qzone.listArchivedFeeds.mockResolvedValue([
    dynamicRecord({ id: 1, authorUin: '10' }),
    dynamicRecord({ id: 2, authorUin: '10' }),
  ])
  qzone.getArchiveProgress.mockResolvedValue(PROGRESS)
  qzone.getInteractionRanking.mockResolvedValue([
    { uin: '10', nickname: 'A', interactions: 3, likes: 2, comments: 1 },
    { uin: '20', nickname: 'B', interactions: 1, likes: 1, comments: 0 },
  ])
  fetchAvatar.mockImplementation(async (uin: string) => `blob:avatar-${uin}`)
  vi.stubGlobal('URL', { revokeObjectURL: vi.fn() })
})

describe('overview load', () => {
  it('asks the four commands at once and fetches each avatar once', async () => {
    const { overview } = start(true)
    await overview.load()
    expect(qzone.listArchivedFeeds).toHaveBeenCalledWith(3, 0, 'self')
    expect(qzone.getInteractionRanking).toHaveBeenCalledWith(8)
    expect(overview.overview.value).toEqual(TOTALS)
    expect(overview.progress.value.status).toBe('completed')
    expect(fetchAvatar.mock.calls).toEqual([['10'], ['20']])
    expect([...overview.avatars.entries()]).toEqual([
      ['10', 'blob:avatar-10'],
      ['20', 'blob:avatar-20'],
    ])
    expect(overview.loading.value).toBe(false)
  })

  it('shows zeros without any command while signed out, keeping the progress', async () => {
    const { overview } = start(false)
    await overview.load()
    expect(qzone.getArchiveOverview).not.toHaveBeenCalled()
    expect(overview.overview.value.dynamics).toBe(0)
    expect(overview.progress.value.message).toBe('尚未开始归档')
  })

  it('keeps what it showed when a command fails, and stops being busy', async () => {
    const { overview } = start(true)
    await overview.load()
    qzone.getArchiveProgress.mockRejectedValueOnce('尚未登录 QQ 空间')
    await overview.load()
    expect(overview.overview.value).toEqual(TOTALS)
    expect(overview.loading.value).toBe(false)
  })

  it('drops the answers of a load that a sign-out overtook', async () => {
    const totals = deferred<typeof TOTALS>()
    qzone.getArchiveOverview.mockReturnValueOnce(totals.promise)
    const { loggedIn, overview } = start(true)
    const first = overview.load()
    loggedIn.value = false
    await nextTick()
    totals.resolve(TOTALS)
    await first
    expect(overview.overview.value.dynamics).toBe(0)
    expect(overview.recent.value).toEqual([])
    expect(overview.loading.value).toBe(false)
    expect(fetchAvatar).not.toHaveBeenCalled()
  })

  it('releases the avatars on every load and when the page goes', async () => {
    const { overview, scope } = start(true)
    await overview.load()
    await overview.load()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:avatar-10')
    scope.stop()
    expect(overview.avatars.size).toBe(0)
  })

  it('warns about an avatar that fails and keeps the person icon', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    fetchAvatar.mockRejectedValueOnce('HTTP 404')
    const { overview } = start(true)
    await overview.load()
    expect(warn).toHaveBeenCalledWith('QQ 10 头像加载失败', 'HTTP 404')
    expect(overview.avatars.has('10')).toBe(false)
    expect(overview.avatars.has('20')).toBe(true)
  })
})
