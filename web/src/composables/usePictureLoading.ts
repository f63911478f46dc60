import { getCurrentInstance, onBeforeUnmount, reactive } from 'vue'
import { loadArchivedImage } from '../api/qzone'
import { convertFileSrc } from '../platform'
import { loadOriginalImage } from '../shared/archiveImage'
import { errorText } from '../shared/errorText'

export interface PictureLoadingOptions {
  /** Class of the page's root element; slots are looked up under it. */
  rootClass: string
  /** The slot attribute that holds the picture's Qzone address, such as "data-archive-image". */
  addressAttribute: string
  /** Margin around the viewport within which a slot starts loading, such as "240px 0px". */
  rootMargin: string
  /** Console warning when the local copy fails. */
  localFailureWarning: string
  /** Console error when the original picture fails too. */
  originalFailureError: string
}

interface RunningLoad {
  /** False once the page released its pictures while this load ran. */
  live: boolean
  settled: Promise<void>
}

export const DISPLAY_FAILURE_TEXT = '图片文件无法显示，可点击重试'

function optionalNumber(text: string | null | undefined): number | undefined {
  if (text === null || text === undefined || text.trim() === '') return undefined
  const value = Number(text)
  return Number.isFinite(value) ? value : undefined
}

/**
 * Archived pictures on a page, by Qzone address: the local copy first, the original picture
 * from Qzone when there is none, the original once more when the shown picture cannot be
 * displayed, and a retry after that. One address shown in several slots shares one state.
 */
export function usePictureLoading(options: PictureLoadingOptions) {
  const shown = reactive(new Map<string, string>())
  const loading = reactive(new Map<string, boolean>())
  const errors = reactive(new Map<string, string>())
  const fallbackTried = reactive(new Map<string, boolean>())
  let observer: IntersectionObserver | null = null

  function forgetShown(address: string): void {
    const source = shown.get(address)
    if (source?.startsWith('blob:')) URL.revokeObjectURL(source)
    shown.delete(address)
  }

  // The running load of each address, so a caller that asks for an address already loading can
  // wait for the same load instead of starting another. A load started before a release is no
  // longer live: its result is revoked and dropped, unless the page asks for its address again
  // while it runs, which makes it live again instead of downloading the address a second time.
  const running = new Map<string, RunningLoad>()

  // A result that is no longer wanted: the next request for the address starts a new load.
  function drop(run: RunningLoad, address: string): void {
    if (running.get(address) === run) running.delete(address)
  }

  function show(run: RunningLoad, address: string, source: string): void {
    if (run.live) {
      shown.set(address, source)
      return
    }
    if (source.startsWith('blob:')) URL.revokeObjectURL(source)
    drop(run, address)
  }

  async function fetchOriginal(run: RunningLoad, address: string): Promise<void> {
    try {
      show(run, address, await loadOriginalImage(address))
    } catch (reason) {
      if (run.live) errors.set(address, errorText(reason))
      else drop(run, address)
      console.error(options.originalFailureError, reason)
    }
  }

  async function loadOnce(run: RunningLoad, address: string, dynamicId?: number, pictureIndex?: number): Promise<void> {
    errors.delete(address)
    fallbackTried.delete(address)
    if (dynamicId !== undefined && pictureIndex !== undefined) {
      try {
        const path = await loadArchivedImage(dynamicId, pictureIndex)
        show(run, address, convertFileSrc(path))
        return
      } catch (reason) {
        console.warn(options.localFailureWarning, reason)
      }
    }
    await fetchOriginal(run, address)
  }

  function start(address: string, body: (run: RunningLoad) => Promise<void>): Promise<void> {
    const run: RunningLoad = { live: true, settled: Promise.resolve() }
    loading.set(address, true)
    run.settled = body(run).finally(() => {
      if (run.live) loading.delete(address)
      drop(run, address)
    })
    running.set(address, run)
    return run.settled
  }

  /** Settles when the address has a shown address or an error; a running load is shared. */
  function load(address: string, dynamicId?: number, pictureIndex?: number): Promise<void> {
    if (!address || shown.has(address)) return Promise.resolve()
    const run = running.get(address)
    if (!run) return start(address, (current) => loadOnce(current, address, dynamicId, pictureIndex))
    if (!run.live) {
      run.live = true
      loading.set(address, true)
    }
    return run.settled
  }

  async function onDisplayError(address: string): Promise<void> {
    if (!address || loading.get(address)) return
    forgetShown(address)
    if (fallbackTried.get(address)) {
      errors.set(address, DISPLAY_FAILURE_TEXT)
      return
    }
    fallbackTried.set(address, true)
    await start(address, (run) => fetchOriginal(run, address))
  }

  function slotsUnderRoot(): Element[] {
    const root = document.querySelector(`.${options.rootClass}`)
    return root ? [...root.querySelectorAll(`[${options.addressAttribute}]`)] : []
  }

  function startObserving(): void {
    observer?.disconnect()
    const current = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue
          const slot = entry.target as HTMLElement
          current.unobserve(slot)
          void load(
            slot.getAttribute(options.addressAttribute) ?? '',
            optionalNumber(slot.getAttribute('data-dynamic-id')),
            optionalNumber(slot.getAttribute('data-picture-index')),
          )
        }
      },
      { rootMargin: options.rootMargin },
    )
    observer = current
    for (const slot of slotsUnderRoot()) current.observe(slot)
  }

  function release(): void {
    observer?.disconnect()
    observer = null
    for (const source of shown.values()) {
      if (source.startsWith('blob:')) URL.revokeObjectURL(source)
    }
    shown.clear()
    for (const run of running.values()) run.live = false
    loading.clear()
    errors.clear()
    fallbackTried.clear()
  }

  if (getCurrentInstance()) onBeforeUnmount(release)

  return { shown, loading, errors, fallbackTried, load, onDisplayError, startObserving, release }
}

/** The archive page's pictures. */
export const ARCHIVE_PICTURE_LOADING: PictureLoadingOptions = {
  rootClass: 'archive-page',
  addressAttribute: 'data-archive-image',
  rootMargin: '240px 0px',
  localFailureWarning: '本地图片归档加载失败，改用原始地址',
  originalFailureError: '归档图片加载失败',
}

/** The media page's pictures. */
export const MEDIA_PICTURE_LOADING: PictureLoadingOptions = {
  rootClass: 'media-page',
  addressAttribute: 'data-media-image',
  rootMargin: '360px 0px',
  localFailureWarning: '本地媒体图片加载失败，改用原始地址',
  originalFailureError: '媒体图片加载失败',
}
