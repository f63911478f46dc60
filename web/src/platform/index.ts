/**
 * The shell's facilities as the pages use them. The same functions work inside the desktop
 * window (WebKitGTK) and in a browser served by the headless test host.
 *
 * Every function rejects with a plain error text (a string) when the shell refuses or fails.
 */

export { invoke } from '../api/invoke'

/** Options of the page's HTTP fetch: the page may set Cookie, Referer, User-Agent and Accept. */
export interface PlatformFetchInit {
  method?: string
  headers?: Record<string, string>
}

/**
 * Fetches an address through the shell (not through the browser), so the request may carry
 * the headers above. Only addresses on the shell's allow-list are admitted; every redirect is
 * checked again. Resolves with a standard Response.
 */
export declare function platformFetch(url: string, init?: PlatformFetchInit): Promise<Response>

/** The platform name the shell reported at start-up ("linux" on the desktop). */
export declare function osPlatform(): string

/** True unless the reported platform is "android" or "ios". */
export declare function isDesktopPlatform(): boolean

/** The application's version ("1.0.3"). */
export declare function appVersion(): Promise<string>

export interface WebWindowOptions {
  url: string
  title: string
  width?: number
  height?: number
  center?: boolean
}

/** True when a window with this label is open. */
export declare function windowExists(label: string): Promise<boolean>

/** Creates a web-view window. Only `qzone-browser` on the Qzone desktop site is admitted. */
export declare function createWebWindow(label: string, options: WebWindowOptions): Promise<void>

/** Focuses an open window. */
export declare function focusWindow(label: string): Promise<void>

/** Closes the window this page is shown in. */
export declare function closeCurrentWindow(): Promise<void>

export interface SaveDialogOptions {
  defaultPath?: string
  filters?: { name: string; extensions: string[] }[]
}

/** Asks the user for a path to save to; null when cancelled. */
export declare function saveDialog(options: SaveDialogOptions): Promise<string | null>

/** Writes bytes to a path the user chose in the save dialog; other paths are refused. */
export declare function writeFile(path: string, data: Uint8Array): Promise<void>

/** Opens mailto:, tel:, http: and https: addresses with the system's default handler. */
export declare function openUrl(url: string): Promise<void>

/** The address under which the page loads a local file inside the asset scope. */
export declare function convertFileSrc(path: string): string
