/** Fetches a picture from its Qzone address when no local copy can be shown. */
import { platformFetch } from '../platform'
import { pageEndpoints } from './services'

const IMAGE_ACCEPT = 'image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8'

// Qzone serves one of these small GIFs in place of a removed picture.
const REMOVED_PLACEHOLDERS: { length: number; signature: string; width: number; height: number }[] = [
  { length: 2038, signature: 'GIF89a', width: 340, height: 320 },
  { length: 2687, signature: 'GIF89a', width: 340, height: 320 },
  { length: 1643, signature: 'GIF87a', width: 99, height: 99 },
  { length: 1547, signature: 'GIF87a', width: 98, height: 98 },
]

export function isRemovedImagePlaceholder(bytes: Uint8Array): boolean {
  if (bytes.length < 10) return false
  const signature = String.fromCharCode(...bytes.subarray(0, 6))
  const width = bytes[6] + 256 * bytes[7]
  const height = bytes[8] + 256 * bytes[9]
  return REMOVED_PLACEHOLDERS.some(
    (row) => row.length === bytes.length && row.signature === signature && row.width === width && row.height === height,
  )
}

/** An object URL of the picture (the caller releases it), or a rejection with the failure text. */
export async function loadOriginalImage(address: string): Promise<string> {
  const response = await platformFetch(address, {
    method: 'GET',
    headers: { Accept: IMAGE_ACCEPT, Referer: `${pageEndpoints().qzoneDesktop}/` },
  })
  if (response.status < 200 || response.status > 299) throw `HTTP ${response.status}`
  const type = response.headers.get('Content-Type') || 'image/jpeg'
  if (!type.toLowerCase().startsWith('image/')) throw `QQ 返回了非图片内容（${type}）`
  const bytes = new Uint8Array(await response.arrayBuffer())
  if (isRemovedImagePlaceholder(bytes)) throw 'QQ 原图已不存在'
  return URL.createObjectURL(new Blob([bytes], { type }))
}
