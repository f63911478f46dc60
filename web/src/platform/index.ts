/**
 * The shell's facilities as the pages use them. The same functions work inside the desktop
 * window (WebKitGTK) and in a browser served by the headless test host.
 *
 * Every function rejects with a plain error text (a string) when the shell refuses or fails.
 */

import { desktopHandler, postToDesktop, postToHost } from './transport'

const FACILITY_HANDLER = 'tessaloomShell'

/** The operating-system report the shell places in every page of the main window. */
interface OsReport {
  platform: string
  family?: string
  arch?: string
  eol?: string
  exeExtension?: string
}

declare global {
  interface Window {
    __TESSALOOM_OS__?: OsReport
  }
}

function onDesktop(): boolean {
  return desktopHandler(FACILITY_HANDLER) !== undefined
}

/** Calls one of the shell's facilities by name. */
function facility<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = desktopHandler(FACILITY_HANDLER)
  if (handler) return postToDesktop<T>(handler, { facility: name, args })
  return postToHost<T>('/__platform/' + encodeURIComponent(name), args)
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** Options of the page's HTTP fetch: the page may set Cookie, Referer, User-Agent and Accept. */
export interface PlatformFetchInit {
  method?: string
  headers?: Record<string, string>
}

/** The shell's answer to one fetch. */
interface FetchAnswer {
  status: number
  statusText: string
  url: string
  headers: [string, string][]
  body: string
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304])

/**
 * Fetches an address through the shell (not through the browser), so the request may carry
 * the headers above. Only addresses on the shell's allow-list are admitted; every redirect is
 * checked again. Resolves with a standard Response.
 */
export async function platformFetch(url: string, init: PlatformFetchInit = {}): Promise<Response> {
  const answer = await facility<FetchAnswer>('fetch', {
    url,
    method: init.method ?? 'GET',
    headers: init.headers ?? {},
  })
  const headers = new Headers()
  for (const [name, value] of answer.headers) {
    try {
      headers.append(name, value)
    } catch {
      // a header the browser will not hold is left out
    }
  }
  const status = answer.status >= 200 && answer.status <= 599 ? answer.status : 502
  const body = NULL_BODY_STATUSES.has(status) ? null : base64ToBytes(answer.body)
  const response = new Response(body as BodyInit | null, { status, statusText: answer.statusText, headers })
  Object.defineProperty(response, 'url', { value: answer.url })
  return response
}

/** The platform name the shell reported at start-up ("linux" on the desktop). */
export function osPlatform(): string {
  if (typeof window === 'undefined') return ''
  return window.__TESSALOOM_OS__?.platform ?? ''
}

/** True unless the reported platform is "android" or "ios". */
export function isDesktopPlatform(): boolean {
  const platform = osPlatform()
  return platform !== 'android' && platform !== 'ios'
}

/** The application's version, as the shell answers it (the build's project version). */
export function appVersion(): Promise<string> {
  return facility<string>('version')
}

export interface WebWindowOptions {
  url: string
  title: string
  width?: number
  height?: number
  /** The smallest size the user may give the window. */
  minWidth?: number
  minHeight?: number
  center?: boolean
}

/** True when a window with this label is open. */
export function windowExists(label: string): Promise<boolean> {
  return facility<boolean>('windowExists', { label })
}

/** Creates a web-view window. Only `qzone-browser` on the Qzone desktop site is admitted. */
export async function createWebWindow(label: string, options: WebWindowOptions): Promise<void> {
  await facility<null>('createWebWindow', { label, ...options })
}

/** Focuses an open window. */
export async function focusWindow(label: string): Promise<void> {
  await facility<null>('focusWindow', { label })
}

/** Closes the window this page is shown in. */
export async function closeCurrentWindow(): Promise<void> {
  await facility<null>('closeCurrentWindow')
}

export interface SaveDialogOptions {
  defaultPath?: string
  filters?: { name: string; extensions: string[] }[]
}

/** Asks the user for a path to save to; null when cancelled. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return facility<string | null>('saveDialog', {
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  })
}

/** Writes bytes to a path the user chose in the save dialog; other paths are refused. */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await facility<null>('writeFile', { path, data: bytesToBase64(data) })
}

/** Opens mailto:, tel:, http: and https: addresses with the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  await facility<null>('openUrl', { url })
}

/**
 * The address under which the page loads a local file inside the asset scope: the shell's
 * `asset:` scheme in the desktop window, the host's `/asset/` path elsewhere.
 */
export function convertFileSrc(path: string): string {
  const encoded = encodeURIComponent(path)
  return onDesktop() ? `asset://localhost/${encoded}` : `/asset/${encoded}`
}
