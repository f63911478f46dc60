/**
 * The browser the tests of one file share, and the scene of the running test, closed after it.
 */
import { afterAll, afterEach, beforeAll } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser, type Scene } from './app'

export class BrowserSuite {
  private launched?: Browser
  private current?: Scene

  constructor() {
    beforeAll(async () => {
      this.launched = await launchBrowser()
    })
    afterAll(async () => {
      await this.launched?.close()
    })
    afterEach(async () => {
      await this.current?.close()
      this.current = undefined
    })
  }

  get browser(): Browser {
    if (!this.launched) throw new Error('the browser starts before the first test')
    return this.launched
  }

  /** The scene the running test opened. */
  get scene(): Scene {
    if (!this.current) throw new Error('this test opened no scene')
    return this.current
  }

  /** Keeps the scene of the running test, to close it when the test ends. */
  keep(scene: Scene): Scene {
    this.current = scene
    return scene
  }
}
