/**
 * The single entry point for calling back-end commands. Only the typed wrappers of
 * `api/qzone.ts` call it; pages and stores call those.
 *
 * Inside the desktop shell (WebKitGTK) a script message handler named
 * `tessaloom` is registered; its `postMessage` returns a promise carrying the
 * command's JSON result. Anywhere else (the headless host serving the same
 * files over HTTP) commands are posted to `/invoke/<command>`.
 *
 * Whatever the transport, a failed call rejects with the error text as a plain
 * string, so callers can show it as-is.
 */

import { desktopHandler, postToDesktop, postToHost } from './transport'

export interface TessaloomMessage {
  command: string
  args: Record<string, unknown>
}

/**
 * Calls a back-end command. Resolves with the command's JSON result; rejects
 * with the error text (a string).
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = desktopHandler('tessaloom')
  if (handler) {
    const message: TessaloomMessage = { command, args }
    return postToDesktop<T>(handler, message)
  }
  return postToHost<T>('/invoke/' + encodeURIComponent(command), args)
}
