/**
 * The Qzone and QQ addresses the page itself names: the H5 site (profile requests through its
 * proxy path), the desktop site (Referer, the user's space), the QQ avatar host and the
 * emoticon host. A shell that points the application at other servers (the test host) places
 * its own origins in `window.__TESSALOOM_PAGE_ENDPOINTS__` before the page's script runs.
 */

export interface PageEndpoints {
  /** Origin of the Qzone H5 site. */
  qzoneH5: string
  /** Origin of the Qzone desktop site. */
  qzoneDesktop: string
  /** Origin of the QQ avatar host. */
  qqAvatar: string
  /** Origin of the emoticon host. */
  qzoneEmoticon: string
  /** Host name of the Qzone membership host behind the H5 proxy path. */
  qzoneMembershipHost: string
  /** Host name of the Qzone base host behind the H5 proxy path. */
  qzoneBaseHost: string
}

const PRODUCTION: PageEndpoints = {
  qzoneH5: 'https://h5.qzone.qq.com',
  qzoneDesktop: 'https://user.qzone.qq.com',
  qqAvatar: 'https://q1.qlogo.cn',
  qzoneEmoticon: 'https://qzonestyle.gtimg.cn',
  qzoneMembershipHost: 'vip.qzone.qq.com',
  qzoneBaseHost: 'base.qzone.qq.com',
}

declare global {
  interface Window {
    __TESSALOOM_PAGE_ENDPOINTS__?: Partial<PageEndpoints>
  }
}

export function pageEndpoints(): PageEndpoints {
  const overrides = typeof window === 'undefined' ? undefined : window.__TESSALOOM_PAGE_ENDPOINTS__
  const result = { ...PRODUCTION }
  if (overrides && typeof overrides === 'object') {
    for (const key of Object.keys(PRODUCTION) as (keyof PageEndpoints)[]) {
      const value = overrides[key]
      if (typeof value === 'string' && value !== '') result[key] = value
    }
  }
  return result
}
