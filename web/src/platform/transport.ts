/**
 * The two ways a page reaches the shell, shared by commands and facilities.
 *
 * Inside the desktop window (WebKitGTK) the shell registers script message handlers whose
 * `postMessage` returns a promise: `tessaloom` for commands, `tessaloomShell` for the shell's
 * facilities. Anywhere else (a browser on the headless test host) the same calls are JSON
 * posts to `/invoke/<command>` and `/__platform/<facility>`.
 *
 * Whatever the transport, a failed call rejects with the error text as a plain string.
 */

import { errorText } from '../shared/errorText'

export interface ReplyingMessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: Record<string, ReplyingMessageHandler | undefined>
    }
  }
}

export const FAILURE_PREFIX = '调用命令失败：'

/** The desktop shell's message handler of that name, when the page runs inside the desktop window. */
export function desktopHandler(name: string): ReplyingMessageHandler | undefined {
  if (typeof window === 'undefined') return undefined
  return window.webkit?.messageHandlers?.[name]
}

function jsonStringOr(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body)
    if (typeof parsed === 'string') return parsed
  } catch {
    // not JSON; fall back to the raw text
  }
  return body
}

/** Posts a message to a desktop handler; rejects with the plain error text. */
export async function postToDesktop<T>(handler: ReplyingMessageHandler, message: unknown): Promise<T> {
  try {
    return (await handler.postMessage(message)) as T
  } catch (reason) {
    throw errorText(reason, { objectMessage: true })
  }
}

/**
 * Posts JSON arguments to a path of the test host. 200 answers carry the JSON result, 400
 * answers the error text as a JSON string, 404 a plain text; anything else is reported with
 * its status.
 */
export async function postToHost<T>(path: string, args: unknown): Promise<T> {
  let status: number
  let body: string
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    status = response.status
    body = await response.text()
  } catch (reason) {
    throw FAILURE_PREFIX + errorText(reason, { objectMessage: true })
  }

  if (status === 200) {
    if (body.trim() === '') return null as T
    try {
      return JSON.parse(body) as T
    } catch {
      throw FAILURE_PREFIX + '返回内容不是有效的 JSON'
    }
  }
  if (status === 400) throw jsonStringOr(body)
  if (status === 404) throw body
  throw FAILURE_PREFIX + `HTTP ${status}` + (body ? `：${body}` : '')
}
