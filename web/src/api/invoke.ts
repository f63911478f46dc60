/**
 * The single entry point for calling back-end commands.
 *
 * Inside the desktop shell (WebKitGTK) a script message handler named
 * `tessaloom` is registered; its `postMessage` returns a promise carrying the
 * command's JSON result. Anywhere else (the headless host serving the same
 * files over HTTP) commands are posted to `/invoke/<command>`.
 *
 * Whatever the transport, a failed call rejects with the error text as a plain
 * string, so callers can show it as-is.
 */

export interface TessaloomMessage {
  command: string
  args: Record<string, unknown>
}

export interface TessaloomMessageHandler {
  postMessage(message: TessaloomMessage): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        tessaloom?: TessaloomMessageHandler
      } & Record<string, unknown>
    }
  }
}

const FAILURE_PREFIX = '调用命令失败：'

function desktopHandler(): TessaloomMessageHandler | undefined {
  if (typeof window === 'undefined') return undefined
  return window.webkit?.messageHandlers?.tessaloom
}

function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message
    if (typeof message === 'string') return message
  }
  return String(reason)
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

async function invokeDesktop<T>(
  handler: TessaloomMessageHandler,
  command: string,
  args: Record<string, unknown>,
): Promise<T> {
  try {
    return (await handler.postMessage({ command, args })) as T
  } catch (reason) {
    throw reasonText(reason)
  }
}

async function invokeHttp<T>(command: string, args: Record<string, unknown>): Promise<T> {
  let status: number
  let body: string
  try {
    const response = await fetch('/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    status = response.status
    body = await response.text()
  } catch (reason) {
    throw FAILURE_PREFIX + reasonText(reason)
  }

  if (status === 200) {
    if (body.trim() === '') return null as T
    try {
      return JSON.parse(body) as T
    } catch {
      throw FAILURE_PREFIX + '返回内容不是有效的 JSON'
    }
  }

  // A command error: the text arrives as a JSON string.
  if (status === 400) throw jsonStringOr(body)

  if (status === 404) throw body

  throw FAILURE_PREFIX + `HTTP ${status}` + (body ? `：${body}` : '')
}

/**
 * Calls a back-end command. Resolves with the command's JSON result; rejects
 * with the error text (a string).
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = desktopHandler()
  if (handler) return invokeDesktop<T>(handler, command, args)
  return invokeHttp<T>(command, args)
}
