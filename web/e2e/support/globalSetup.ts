import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview, type InlineConfig, type PreviewServer } from 'vite'
import type { TestProject } from 'vitest/node'

declare module 'vitest' {
  export interface ProvidedContext {
    pageBase: string
  }
}

let server: PreviewServer | undefined
let outDir: string | undefined

/**
 * Builds the front end once, with the browser's stand-in for the shell facilities, and serves it
 * on a free loopback port for the whole run.
 */
export async function setup(project: TestProject): Promise<void> {
  const root = fileURLToPath(new URL('../..', import.meta.url))
  outDir = mkdtempSync(join(tmpdir(), 'tessaloom-e2e-pages-'))
  const config: InlineConfig = {
    root,
    configFile: fileURLToPath(new URL('../../vite.config.ts', import.meta.url)),
    logLevel: 'warn',
    resolve: {
      alias: [{ find: /^.*\/platform$/, replacement: fileURLToPath(new URL('./platform.ts', import.meta.url)) }],
    },
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: join(root, 'e2e/app.html') },
    },
    preview: { host: '127.0.0.1', port: 0, strictPort: false },
  }
  await build(config)
  server = await preview(config)
  const address = server.httpServer.address()
  if (!address || typeof address === 'string') throw new Error('the page server has no port')
  project.provide('pageBase', `http://127.0.0.1:${address.port}`)
}

export async function teardown(): Promise<void> {
  await new Promise<void>((resolve) => (server ? server.httpServer.close(() => resolve()) : resolve()))
  if (outDir) rmSync(outDir, { recursive: true, force: true })
}
