/**
 * Addresses from stored data become image or video sources only when they can do nothing but
 * load a picture: http(s), data:image, blob: and the asset protocol (the `asset:` scheme in the
 * desktop window, the host's `/asset/` path in a browser).
 */
const ALLOWED = /^(https?:|blob:|asset:|data:image\/|\/asset\/)/i

export function safeMediaSource(address: string | null | undefined): string | undefined {
  if (!address) return undefined
  const trimmed = address.trim()
  return ALLOWED.test(trimmed) ? trimmed : undefined
}
