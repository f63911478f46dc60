/**
 * The two processes of an end-to-end test: the fake QQ and Qzone service and the test host
 * `tessaloom-host`, each started fresh with its own folders and stopped by its process id.
 */
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'

export const REPO_ROOT = resolve(import.meta.dirname, '../../..')
const BUILD_DIR = process.env.TESSALOOM_BUILD_DIR ?? join(REPO_ROOT, 'build')
export const HOST_BINARY = process.env.TESSALOOM_HOST_BINARY ?? join(BUILD_DIR, 'tessaloom-host')
export const FAKE_QZONE_BINARY =
  process.env.TESSALOOM_FAKE_QZONE_BINARY ?? join(BUILD_DIR, 'tests/tessaloom-fake-qzone')

const STARTUP_TIMEOUT_MS = 15000

interface Started {
  child: ChildProcess
  port: number
  output: string[]
}

/** Starts a program that announces "listening on http://127.0.0.1:PORT" on its first line. */
function startListening(binary: string, args: string[]): Promise<Started> {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  const output: string[] = []
  child.stderr?.on('data', (chunk: Buffer) => output.push(chunk.toString()))
  return new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error(`${binary} did not start: ${output.join('')}`))
    }, STARTUP_TIMEOUT_MS)
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', (line) => {
      clearTimeout(timer)
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(line)
      if (!match) {
        child.kill('SIGKILL')
        reject(new Error(`${binary} said: ${line}`))
        return
      }
      resolvePort({ child, port: Number(match[1]), output })
    })
    child.once('error', (error) => {
      clearTimeout(timer)
      reject(error)
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${binary} exited with ${code}: ${output.join('')}`))
    })
  })
}

/** Ends a test process at once: neither keeps anything worth a graceful end. */
function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((done) => {
    child.once('exit', () => done())
    child.kill('SIGKILL')
  })
}

/** One request the fake service received. */
export interface ReceivedRequest {
  method: string
  host: string
  path: string
  query: string
  headers: Record<string, string>
  body: string
}

export interface ScriptedRoute {
  method?: string
  /** Host kind: "h5" answers http://h5.localhost:PORT; "" any host. */
  host?: string
  path: string
  status?: number
  contentType?: string
  headers?: [string, string][]
  body?: string
  bodyBase64?: string
  delayMs?: number
}

export type QrState = 'waiting' | 'scanned' | 'expired' | 'success'

/** A deleted album as Qzone lists it; "num" is counted by the service. */
export interface RecycleAlbum {
  albumid: string
  name: string
}

/** A deleted photo; without "pre" the service serves a preview of its own for it. */
export interface RecyclePhotoEntry {
  lloc: string
  albumid: string
  name: string
  pre?: string
  modifytime?: string
}

/** One of the owner's albums. */
export interface OwnAlbum {
  id: string
  name: string
  total: number
}

/** Qzone's album recycle bin, its password page and the owner's albums. */
export interface RecycleBinSpec {
  ownerUin?: string
  /** The independent password the password page accepts. */
  password?: string
  /** The signature a passed check hands out and every recycle-bin request must carry. */
  signature?: string
  deletedAlbums?: RecycleAlbum[]
  photos?: RecyclePhotoEntry[]
  albums?: OwnAlbum[]
  /** A created album shows up in the album list (default true). */
  listsCreatedAlbums?: boolean
  /** The create answer names the new album's id (default true). */
  answersCreatedAlbumId?: boolean
  /** Restores of photos from this deleted album, and of the album itself, are refused. */
  refuseRestoreFrom?: string
  /** Photo ids whose preview answers 404. */
  missingPreviews?: string[]
}

export interface RecycleBinState {
  deletedAlbums: (RecycleAlbum & { num: number })[]
  photos: RecyclePhotoEntry[]
  albums: OwnAlbum[]
}

export class FakeQzone {
  private constructor(
    private readonly child: ChildProcess,
    readonly port: number,
  ) {}

  static async start(): Promise<FakeQzone> {
    const started = await startListening(FAKE_QZONE_BINARY, [])
    return new FakeQzone(started.child, started.port)
  }

  /** "http://KIND.localhost:PORT". */
  origin(kind: string): string {
    return `http://${kind}.localhost:${this.port}`
  }

  private async control(method: 'GET' | 'POST', name: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`http://127.0.0.1:${this.port}/__fake/${name}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const answer: unknown = await response.json()
    if (!response.ok) throw new Error(`fake ${name}: ${JSON.stringify(answer)}`)
    return answer
  }

  route(route: ScriptedRoute): Promise<unknown> {
    return this.control('POST', 'route', route)
  }

  /** The QR login service: the code, then the given scan state for every poll. */
  qr(state: QrState, uin = '12345'): Promise<unknown> {
    return this.control('POST', 'qr', { state, uin })
  }

  /**
   * A new scripted feed on the mobile feed host. With picturesPerItem each dynamic carries that
   * many PNG pictures, and every videoEvery-th one a video with a cover, all served by this
   * service on http://pic.localhost:PORT.
   */
  feed(options: {
    items?: number
    pageSize?: number
    basetime?: number
    authorUin?: string
    picturesPerItem?: number
    videoEvery?: number
    changes?: { index: number; patch: Record<string, unknown>; eventOf?: number }[]
  }): Promise<unknown> {
    return this.control('POST', 'feed', options)
  }

  /** Qzone's album recycle bin, in place of any earlier one. */
  recycleBin(spec: RecycleBinSpec): Promise<unknown> {
    return this.control('POST', 'recycle', spec)
  }

  /** What the recycle bin holds now. */
  async recycleBinState(): Promise<RecycleBinState> {
    return (await this.control('GET', 'recycle')) as RecycleBinState
  }

  async requests(): Promise<ReceivedRequest[]> {
    return (await this.control('GET', 'requests')) as ReceivedRequest[]
  }

  clearRequests(): Promise<unknown> {
    return this.control('POST', 'clear')
  }

  /** The back end's endpoints, every one pointed at this service. */
  endpointsFile(): Record<string, string> {
    return {
      qzoneDesktop: this.origin('user'),
      qzoneH5: this.origin('h5'),
      qzoneMobileFeed: this.origin('mobile'),
      qzoneWebLogin: this.origin('i'),
      qqLoginService: this.origin('ssl'),
      qqLoginPage: this.origin('xui'),
      qzoneSigCheck: this.origin('ptlogin'),
      qzonePhotoService: 'photo.localhost',
      qqServiceDomain: 'localhost',
      qqPictureCdnDomain: 'localhost',
      qqAvatar: this.origin('qlogo'),
      qzoneAvatarStore: this.origin('avatarstore'),
      qzonePhotoVideo: this.origin('photovideo'),
      qzonePhotoStoreDomain: 'photostore.localhost',
    }
  }

  stop(): Promise<void> {
    return stopChild(this.child)
  }
}

export interface HostWindow {
  label: string
  title: string
  url: string
  focused: boolean
  /** The script run in every top-level document of the window before its own. */
  initScript: string
}

export class TestHost {
  private constructor(
    private readonly child: ChildProcess,
    readonly port: number,
    readonly root: string,
    readonly output: string[],
  ) {}

  /** Starts tessaloom-host with fresh data and cache folders against the fake service. */
  static async start(fake: FakeQzone): Promise<TestHost> {
    const root = mkdtempSync(join(tmpdir(), 'tessaloom-e2e-'))
    const endpoints = join(root, 'endpoints.json')
    writeFileSync(endpoints, JSON.stringify(fake.endpointsFile()))
    const args = [
      '--port',
      '0',
      '--data-dir',
      join(root, 'data'),
      '--cache-dir',
      join(root, 'cache'),
      '--endpoints',
      endpoints,
    ]
    try {
      const started = await startListening(HOST_BINARY, args)
      return new TestHost(started.child, started.port, root, started.output)
    } catch (error) {
      rmSync(root, { recursive: true, force: true })
      throw error
    }
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`
  }

  get dataDir(): string {
    return join(this.root, 'data')
  }

  get cacheDir(): string {
    return join(this.root, 'cache')
  }

  private async control<T>(method: 'GET' | 'POST', name: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.url}/__headless/${name}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`host ${name}: HTTP ${response.status} ${await response.text()}`)
    return (await response.json()) as T
  }

  /** The windows the application has opened besides the main one. */
  windows(): Promise<HostWindow[]> {
    return this.control('GET', 'windows')
  }

  /**
   * Scripts a window as its web view would change it: title, address, a request it sends (seen
   * by the window's request observers), closing.
   */
  scriptWindow(
    label: string,
    change: { title?: string; url?: string; request?: { url: string; method?: string }; close?: boolean },
  ): Promise<null> {
    return this.control('POST', `windows/${encodeURIComponent(label)}`, change)
  }

  /** What the next save dialogs answer: a path, or null for a cancelled dialog. */
  answerSaveDialog(path: string | null): Promise<null> {
    return this.control('POST', 'save-dialog', { path })
  }

  /** The save dialogs the page asked for, oldest first. */
  saveDialogRequests(): Promise<{ defaultPath: string; filters: { name: string; extensions: string[] }[] }[]> {
    return this.control('GET', 'save-dialog')
  }

  /** The addresses handed to the system's URL opener. */
  openedUrls(): Promise<string[]> {
    return this.control('GET', 'opened')
  }

  /** Whether the process has ended, and with which code. */
  exitCode(): number | null {
    return this.child.exitCode
  }

  async stop(): Promise<void> {
    await stopChild(this.child)
    rmSync(this.root, { recursive: true, force: true })
  }
}
