/**
 * The page's shell facilities in the browser of the end-to-end tests: commands go to
 * `/invoke/<command>` like in the headless host, the HTTP plug-in's fetch is the browser's own
 * (the tests answer every request), and the version is read from `/app-version`.
 */
export { invoke } from '../../src/api/invoke'
import type { PlatformFetchInit } from '../../src/platform/index'

export type { PlatformFetchInit } from '../../src/platform/index'

export function platformFetch(url: string, init: PlatformFetchInit = {}): Promise<Response> {
  return fetch(url, { method: init.method ?? 'GET', headers: init.headers })
}

export function osPlatform(): string {
  return 'linux'
}

export function isDesktopPlatform(): boolean {
  return true
}

export async function appVersion(): Promise<string> {
  const response = await fetch('/app-version')
  if (!response.ok) throw `HTTP ${response.status}`
  return response.text()
}

export async function windowExists(): Promise<boolean> {
  return false
}

export async function createWebWindow(): Promise<void> {}

export async function focusWindow(): Promise<void> {}

export async function closeCurrentWindow(): Promise<void> {}

export async function saveDialog(): Promise<string | null> {
  return null
}

export async function writeFile(): Promise<void> {}

export async function openUrl(): Promise<void> {}

export function convertFileSrc(path: string): string {
  return path
}
