import { createWebWindow, focusWindow, openUrl, windowExists } from '../platform'
import { pageEndpoints } from './services'

export const QZONE_WINDOW_LABEL = 'qzone-browser'

/**
 * Shows the user's space in the window `qzone-browser`: focuses it when it is open, otherwise
 * asks for a new one without waiting. When the window facilities fail, the system browser opens
 * the space instead.
 */
export async function openQzoneWindow(uin: string): Promise<void> {
  const url = `${pageEndpoints().qzoneDesktop}/${encodeURIComponent(uin)}`
  try {
    if (await windowExists(QZONE_WINDOW_LABEL)) {
      await focusWindow(QZONE_WINDOW_LABEL)
      return
    }
    const options = { url, title: 'QQ 空间', width: 1000, height: 720, minWidth: 480, minHeight: 500, center: true }
    createWebWindow(QZONE_WINDOW_LABEL, options).catch(() => undefined)
  } catch {
    await openUrl(url).catch(() => undefined)
  }
}
