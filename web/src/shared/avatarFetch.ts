/** The overview page fetches the avatars it shows itself, so each one is asked for once. */
import { platformFetch } from '../platform'
import { qzoneAvatarAddress } from './avatarAddress'
import { pageEndpoints } from './services'

const IMAGE_ACCEPT = 'image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8'

/** An object URL of the avatar (the caller releases it), or a rejection with the failure text. */
export async function fetchAvatar(uin: string): Promise<string> {
  const response = await platformFetch(qzoneAvatarAddress(uin, Date.now()), {
    method: 'GET',
    headers: { Accept: IMAGE_ACCEPT, Referer: `${pageEndpoints().qzoneDesktop}/` },
  })
  if (response.status < 200 || response.status > 299) throw `HTTP ${response.status}`
  const type = response.headers.get('Content-Type') || 'image/jpeg'
  if (!type.startsWith('image/')) throw `无效头像类型 ${type}`
  return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type }))
}
