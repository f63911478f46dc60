import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useArchiveStore } from './archive'

const idle = {
  status: 'idle',
  pages: 0,
  fetched: 0,
  saved: 0,
  skipped: 0,
  message: '尚未开始归档',
  retryAt: null,
  batchRetry: null,
}

describe('archive store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('loads progress from get_archive_progress', async () => {
    const fetchSpy = vi.fn(async () => new Response(JSON.stringify(idle)))
    vi.stubGlobal('fetch', fetchSpy)
    const store = useArchiveStore()

    await store.refreshProgress()

    expect(fetchSpy.mock.calls[0]).toEqual([
      '/invoke/get_archive_progress',
      expect.objectContaining({ body: '{}' }),
    ])
    expect(store.progress).toEqual(idle)
    expect(store.error).toBeNull()
    expect(store.loading).toBe(false)
  })

  it('keeps the rejection text and clears it after a later success', async () => {
    const fetchSpy = vi
      .fn<() => Promise<Response>>()
      .mockResolvedValueOnce(new Response(JSON.stringify('数据库未打开'), { status: 400 }))
      .mockResolvedValueOnce(new Response(JSON.stringify(idle)))
    vi.stubGlobal('fetch', fetchSpy)
    const store = useArchiveStore()

    await store.refreshProgress()
    expect(store.error).toBe('数据库未打开')
    expect(store.progress).toBeNull()

    await store.refreshProgress()
    expect(store.error).toBeNull()
    expect(store.progress?.message).toBe('尚未开始归档')
  })
})
