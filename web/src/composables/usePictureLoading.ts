import { getCurrentInstance, onBeforeUnmount, reactive } from 'vue'
import { loadArchivedImage } from '../api/qzone'
import { convertFileSrc } from '../platform'
import { loadOriginalImage } from '../shared/archiveImage'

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

export const DISPLAY_FAILURE_TEXT = '图片文件无法显示，可点击重试'

function optionalNumber(text: string | null | undefined): number | undefined {
  if (text === null || text === undefined || text.trim() === '') return undefined
  const value = Number(text)
  return Number.isFinite(value) ? value : undefined
}

function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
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

  async function fetchOriginal(address: string): Promise<void> {
    try {
      shown.set(address, await loadOriginalImage(address))
    } catch (reason) {
      errors.set(address, failureText(reason))
      console.error(options.originalFailureError, reason)
    }
  }

  async function load(address: string, dynamicId?: number, pictureIndex?: number): Promise<void> {
    if (!address || shown.has(address) || loading.get(address)) return
    loading.set(address, true)
    errors.delete(address)
    fallbackTried.delete(address)
    try {
      if (dynamicId !== undefined && pictureIndex !== undefined) {
        try {
          const path = await loadArchivedImage(dynamicId, pictureIndex)
          shown.set(address, convertFileSrc(path))
          return
        } catch (reason) {
          console.warn(options.localFailureWarning, reason)
        }
      }
      await fetchOriginal(address)
    } finally {
      loading.delete(address)
    }
  }

  async function onDisplayError(address: string): Promise<void> {
    if (!address || loading.get(address)) return
    forgetShown(address)
    if (fallbackTried.get(address)) {
      errors.set(address, DISPLAY_FAILURE_TEXT)
      return
    }
    fallbackTried.set(address, true)
    loading.set(address, true)
    try {
      await fetchOriginal(address)
    } finally {
      loading.delete(address)
    }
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
