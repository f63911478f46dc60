import { describe, expect, it } from 'vitest'
import { createSSRApp } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { createPinia } from 'pinia'
import HomeView from './HomeView.vue'
import { useArchiveStore } from '../stores/archive'
import type { ArchiveProgress } from '../api/archive'

// Rendered to a string (no DOM needed); the store is filled in beforehand,
// since mount hooks do not run during server rendering.
async function render(fill: (store: ReturnType<typeof useArchiveStore>) => void): Promise<string> {
  const pinia = createPinia()
  const app = createSSRApp(HomeView).use(pinia)
  fill(useArchiveStore(pinia))
  return renderToString(app)
}

function textOf(html: string, testId: string): string | undefined {
  const match = new RegExp(`data-testid="${testId}"[^>]*>([\\s\\S]*?)</`).exec(html)
  return match?.[1].replace(/<[^>]*>/g, '').trim()
}

function counterOf(html: string, testId: string): string | undefined {
  const match = new RegExp(`data-testid="${testId}"[\\s\\S]*?n-statistic-value__content">([^<]*)<`).exec(html)
  return match?.[1]
}

const progress: ArchiveProgress = {
  status: 'running',
  pages: 3,
  fetched: 41,
  saved: 37,
  skipped: 4,
  message: '正在读取第 3 页',
  retryAt: null,
  batchRetry: null,
}

describe('HomeView', () => {
  it('shows the product name, maker line and archive progress', async () => {
    const html = await render((store) => {
      store.progress = progress
    })

    expect(html).toContain('Tessaloom')
    expect(html).toContain('Brindlemark 出品')
    expect(html).toContain('ri-archive-line')
    expect(textOf(html, 'archive-status')).toBe('running')
    expect(textOf(html, 'archive-message')).toBe('正在读取第 3 页')
    expect(counterOf(html, 'archive-pages')).toBe('3')
    expect(counterOf(html, 'archive-fetched')).toBe('41')
    expect(counterOf(html, 'archive-saved')).toBe('37')
    expect(counterOf(html, 'archive-skipped')).toBe('4')
    expect(html).not.toContain('n-alert')
  })

  it('shows a rejected call as an error alert', async () => {
    const html = await render((store) => {
      store.error = '未知命令：get_archive_progress'
    })

    expect(html).toMatch(/class="n-alert[^"]*"/)
    expect(html).toContain('未知命令：get_archive_progress')
    expect(textOf(html, 'archive-message')).toBeUndefined()
  })
})
