/**
 * One end-to-end scene: the fake service, the host and a browser page on the host, with the
 * helpers every page test needs (accepted disclaimer, sign-in by QR, commands seen on the
 * bridge, screenshots).
 */
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import { FakeQzone, REPO_ROOT, TestHost } from './processes'

export const CHROMIUM = process.env.TESSALOOM_CHROMIUM ?? '/usr/bin/chromium'
export const SCREENSHOT_DIR = join(REPO_ROOT, 'build', 'e2e-screenshots')
export const DISCLAIMER_VERSION = '2026-07-18-v1'
/** Where an installed clock starts; tests pause it later than this. */
export const CLOCK_START = new Date('2026-12-01T08:00:00Z')

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export function launchBrowser(): Promise<Browser> {
  // Playwright gives every launch a fresh profile folder of its own.
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS })
}

export interface SceneOptions {
  /** Store the current disclaimer version before the page starts (default true). */
  accepted?: boolean | string
  viewport?: { width: number; height: number }
  /** Hash path to open, such as "#/tasks" (default "#/"). */
  path?: string
  /** Install Playwright's clock (at CLOCK_START) before the page starts. */
  clock?: boolean
}

/** A command the page sent to the host, in order. */
export interface SentCommand {
  command: string
  args: unknown
}

export class Scene {
  readonly commands: SentCommand[] = []
  /** The shell facilities the page called (fetch, windowExists, saveDialog, ...), in order. */
  readonly facilities: string[] = []
  readonly consoleMessages: { type: string; text: string }[] = []

  private constructor(
    readonly fake: FakeQzone,
    readonly host: TestHost,
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  /** Starts the fake service and the host, and opens the application in a new page. */
  static async open(browser: Browser, options: SceneOptions = {}): Promise<Scene> {
    const fake = await FakeQzone.start()
    let host: TestHost | undefined
    try {
      host = await TestHost.start(fake)
      const context = await browser.newContext({ viewport: options.viewport ?? { width: 1180, height: 760 } })
      const page = await context.newPage()
      const scene = new Scene(fake, host, context, page)
      page.on('request', (request) => {
        const url = new URL(request.url())
        if (url.pathname.startsWith('/invoke/')) {
          scene.commands.push({
            command: decodeURIComponent(url.pathname.slice('/invoke/'.length)),
            args: JSON.parse(request.postData() ?? '{}'),
          })
        } else if (url.pathname.startsWith('/__platform/')) {
          scene.facilities.push(decodeURIComponent(url.pathname.slice('/__platform/'.length)))
        }
      })
      page.on('console', (message) => scene.consoleMessages.push({ type: message.type(), text: message.text() }))
      const accepted = options.accepted ?? true
      await page.addInitScript(
        ({ endpoints, version }) => {
          ;(window as unknown as { __TESSALOOM_PAGE_ENDPOINTS__: unknown }).__TESSALOOM_PAGE_ENDPOINTS__ = endpoints
          if (version !== null && sessionStorage.getItem('tessaloom-e2e-seeded') === null) {
            localStorage.setItem('tessaloom-disclaimer', version)
            sessionStorage.setItem('tessaloom-e2e-seeded', '1')
          }
        },
        {
          endpoints: fake.pageEndpoints(),
          version: accepted === false ? null : accepted === true ? DISCLAIMER_VERSION : accepted,
        },
      )
      if (options.clock) await page.clock.install({ time: CLOCK_START })
      await page.goto(`${host.url}/${options.path ?? '#/'}`)
      return scene
    } catch (error) {
      await host?.stop()
      await fake.stop()
      throw error
    }
  }

  /** The names of the commands sent so far. */
  commandNames(): string[] {
    return this.commands.map((sent) => sent.command)
  }

  /** Scripts the profile and avatar the page fetches after a sign-in. */
  async serveProfile(nickname: string): Promise<void> {
    await this.fake.route({
      host: 'h5',
      path: '/proxy/domain/vip.localhost/fcg-bin/fcg_get_vipinfo_mobile',
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ code: 0, data: { nickname } }),
    })
    await this.fake.route({
      host: 'qlogo',
      path: '/g',
      contentType: 'image/png',
      bodyBase64: solidPngBase64(40, 40, [40, 120, 255]),
    })
  }

  /**
   * Signs in through the sign-in dialog with a QR code that the fake service reports as
   * confirmed at the first poll; waits until the dialog has closed.
   */
  async signInByQr(nickname = '小明同学', uin = '12345'): Promise<void> {
    await this.serveProfile(nickname)
    await this.fake.qr('success', uin)
    await this.page.getByRole('button', { name: '登录 QQ 空间' }).click()
    await this.page.getByRole('dialog', { name: '登录 QQ 空间' }).waitFor({ state: 'visible' })
    await this.page.getByRole('button', { name: '打开账号菜单' }).waitFor({ timeout: 10000 })
    await this.page.getByRole('dialog', { name: '登录 QQ 空间' }).waitFor({ state: 'hidden' })
  }

  /** Saves a screenshot as build/e2e-screenshots/NAME.png and returns its path. */
  async screenshot(name: string): Promise<string> {
    mkdirSync(SCREENSHOT_DIR, { recursive: true })
    const path = join(SCREENSHOT_DIR, `${name}.png`)
    await this.page.screenshot({ path })
    return path
  }

  async close(): Promise<void> {
    await this.context.close().catch(() => undefined)
    await this.host.stop()
    await this.fake.stop()
  }
}

/** A PNG of one colour, as Base64, for pictures and avatars the fake service answers. */
export function solidPngBase64(width: number, height: number, rgb: [number, number, number]): string {
  return solidPng(width, height, rgb).toString('base64')
}

function crc32(bytes: Buffer): number {
  let crc = 0xffffffff
  for (const byte of bytes) {
    crc ^= byte
    for (let k = 0; k < 8; k += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1
  }
  return (crc ^ 0xffffffff) >>> 0
}

function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(4)
  head.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const tail = Buffer.alloc(4)
  tail.writeUInt32BE(crc32(body))
  return Buffer.concat([head, body, tail])
}

export function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8
  header[9] = 2
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).map((_, i) => rgb[i % 3])])
  const pixels = Buffer.concat(Array.from({ length: height }, () => row))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(pixels)),
    pngChunk('IEND', Buffer.alloc(0)),
  ])
}
