import type { Route } from 'playwright-core'

/** A command's refusal: the back end's error text. */
export class Refusal {
  constructor(readonly text: string) {}
}

export type Handler = (args: Record<string, unknown>) => unknown

export const SIGNED_IN_UIN = '10001'

/**
 * The back end of the end-to-end tests: each command is answered by a handler of the test (a
 * value, a refusal, or a promise the test settles later). Every call is recorded. A QR sign-in
 * succeeds at its first poll.
 */
export class FakeBackend {
  readonly calls: { command: string; args: Record<string, unknown> }[] = []
  private readonly handlers = new Map<string, Handler>()

  constructor() {
    const auth = { uin: SIGNED_IN_UIN, gTk: 5381, cookies: { uin: 'o10001', p_skey: 'K' }, userAgent: 'E2E' }
    // A QR sign-in that succeeds at its first poll.
    this.on('get_login_status', () => ({ status: 'loggedOut', message: '尚未登录', auth: null }))
    this.on('start_qr_login', () => ({ qrImage: 'data:image/png;base64,iVBORw0KGgo=' }))
    this.on('poll_qr_login', () => ({ status: 'success', message: '登录成功', auth }))
    this.on('logout_qzone', () => null)
    this.on('sync_cookies_to_webview', () => null)
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler)
    return this
  }

  /** Answers a command with the given values in turn; the last one repeats. */
  answers(command: string, ...values: unknown[]): this {
    const queue = [...values]
    return this.on(command, () => (queue.length > 1 ? queue.shift() : queue[0]))
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args)
  }

  async answerRequest(route: Route): Promise<void> {
    const url = new URL(route.request().url())
    return this.answerCommand(route, decodeURIComponent(url.pathname.slice('/invoke/'.length)))
  }

  private async answerCommand(route: Route, command: string): Promise<void> {
    const args = (route.request().postDataJSON() ?? {}) as Record<string, unknown>
    this.calls.push({ command, args })
    const handler = this.handlers.get(command)
    if (!handler) return route.fulfill({ status: 400, body: JSON.stringify(`测试未提供命令 ${command}`) })
    let value: unknown
    try {
      value = await handler(args)
    } catch (reason) {
      value = reason instanceof Refusal ? reason : new Refusal(String(reason))
    }
    try {
      if (value instanceof Refusal) await route.fulfill({ status: 400, body: JSON.stringify(value.text) })
      else await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value ?? null) })
    } catch {
      // The page was closed while the answer was pending.
    }
  }
}

/** A promise whose settling the test controls. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => (resolve = res))
  return { promise, resolve }
}
