import { pageEndpoints } from './services'

/** The Qzone avatar of a QQ number, 50 px, with an optional query (a stamp against cached copies). */
export function qzoneAvatarAddress(uin: string, query?: string | number): string {
  const base = `${pageEndpoints().qzoneAvatarStore}/qzone/${encodeURIComponent(uin)}/${encodeURIComponent(uin)}/50`
  return query === undefined ? base : `${base}?${query}`
}
