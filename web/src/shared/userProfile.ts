/**
 * The signed-in user's nickname and avatar, fetched by the page itself through the shell's HTTP
 * facility with the credentials the back end returned.
 */
import { platformFetch } from '../platform'
import type { LoginAuth } from '../api/types'
import { pageEndpoints } from './services'

export interface UserProfile {
  uin: string
  nickname: string
  /** A data: URL, or null when there is no avatar. */
  avatarImage: string | null
}

const PROFILE_ACCEPT = 'application/json, text/javascript, */*; q=0.01'
export const PROFILE_FORMAT_ERROR = '用户资料响应格式不正确'
export const PROFILE_API_ERROR = 'QQ 用户资料接口返回错误'
export const DEFAULT_NICKNAME = 'QQ 用户'

export function cookieHeader(auth: LoginAuth): string {
  return Object.entries(auth.cookies)
    .map(([name, value]) => `${name}=${value}`)
    .join('; ')
}

function query(pairs: [string, string][]): string {
  return pairs.map(([key, value]) => `${key}=${encodeURIComponent(value)}`).join('&')
}

export function profileAddresses(auth: LoginAuth, random: number = Math.random()): [string, string] {
  const endpoints = pageEndpoints()
  const proxy = `${endpoints.qzoneH5}/proxy/domain/`
  const gTk = String(auth.gTk)
  return [
    `${proxy}${endpoints.qzoneMembershipHost}/fcg-bin/fcg_get_vipinfo_mobile?` +
      query([
        ['get_all', '1'],
        ['uin', auth.uin],
        ['g_tk', gTk],
      ]),
    `${proxy}${endpoints.qzoneBaseHost}/cgi-bin/user/cgi_userinfo_get_all?` +
      query([
        ['uin', auth.uin],
        ['vuin', auth.uin],
        ['fupdate', '1'],
        ['rd', String(random)],
        ['g_tk', gTk],
      ]),
  ]
}

/** Strict UTF-8 first; a body that is not UTF-8 is read as GB18030. */
export function decodeProfileBody(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return new TextDecoder('gb18030').decode(bytes)
  }
}

function presentText(value: unknown): string | undefined {
  return value === undefined || value === null ? undefined : String(value)
}

interface ProfileData {
  nickname: string
  avatar: string | undefined
}

/** Reads a profile answer (JSON or JSONP); throws the failure text. */
export function readProfileAnswer(text: string): ProfileData {
  const start = text.indexOf('{')
  const end = text.lastIndexOf('}')
  if (start < 0 || end < start) throw PROFILE_FORMAT_ERROR
  let answer: unknown
  try {
    answer = JSON.parse(text.slice(start, end + 1))
  } catch (error) {
    throw error instanceof Error ? error.message : String(error)
  }
  const record = (answer ?? {}) as Record<string, unknown>
  const data = record.data
  const dataUsable = data !== undefined && data !== null && data !== false && data !== 0 && data !== ''
  if (record.code !== 0 || !dataUsable) {
    const message = record.message
    throw typeof message === 'string' && message !== '' ? message : PROFILE_API_ERROR
  }
  const fields = (typeof data === 'object' ? data : {}) as Record<string, unknown>
  const nickname =
    presentText(fields.nickname) ?? presentText(fields.nick) ?? presentText(fields.name) ?? DEFAULT_NICKNAME
  const avatar = presentText(fields.avatar) ?? presentText(fields.face)
  return { nickname, avatar }
}

async function fetchProfileData(address: string, auth: LoginAuth): Promise<ProfileData> {
  const response = await platformFetch(address, {
    method: 'GET',
    headers: {
      Accept: PROFILE_ACCEPT,
      Cookie: cookieHeader(auth),
      Referer: `${pageEndpoints().qzoneDesktop}/${auth.uin}`,
      'User-Agent': auth.userAgent,
    },
  })
  if (response.status < 200 || response.status > 299) throw `HTTP ${response.status}`
  const bytes = new Uint8Array(await response.arrayBuffer())
  return readProfileAnswer(decodeProfileBody(bytes))
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

/** The avatar as a data: URL, or null when the host does not answer with it. */
export async function fetchAvatarDataUrl(address: string, auth: LoginAuth): Promise<string | null> {
  const response = await platformFetch(address, {
    method: 'GET',
    headers: { Cookie: cookieHeader(auth), 'User-Agent': auth.userAgent },
  })
  if (response.status < 200 || response.status > 299) return null
  const type = response.headers.get('Content-Type') || 'image/jpeg'
  const bytes = new Uint8Array(await response.arrayBuffer())
  return `data:${type};base64,${bytesToBase64(bytes)}`
}

export async function fetchUserProfile(auth: LoginAuth): Promise<UserProfile> {
  const [first, second] = profileAddresses(auth)
  let data: ProfileData
  try {
    data = await fetchProfileData(first, auth)
  } catch {
    data = await fetchProfileData(second, auth)
  }
  const avatarAddress = data.avatar ?? `${pageEndpoints().qqAvatar}/g?b=qq&nk=${encodeURIComponent(auth.uin)}&s=100`
  let avatarImage: string | null
  try {
    avatarImage = await fetchAvatarDataUrl(avatarAddress, auth)
  } catch {
    avatarImage = null
  }
  return { uin: auth.uin, nickname: data.nickname, avatarImage }
}
