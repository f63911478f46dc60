import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { usePolling } from './usePolling'

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('usePolling', () => {
  it('ticks at its interval and stops for good when its scope ends', () => {
    const tick = vi.fn()
    const scope = effectScope()
    const polling = scope.run(() => usePolling(1000, tick))!
    polling.start()
    vi.advanceTimersByTime(2000)
    expect(tick).toHaveBeenCalledTimes(2)
    scope.stop()
    expect(polling.isRunning()).toBe(false)
    polling.start()
    vi.advanceTimersByTime(5000)
    expect(tick).toHaveBeenCalledTimes(2)
    expect(polling.isRunning()).toBe(false)
  })

  it('outside a scope runs until it is disposed', () => {
    const tick = vi.fn()
    const polling = usePolling(1000, tick)
    polling.start()
    polling.start()
    vi.advanceTimersByTime(1000)
    expect(tick).toHaveBeenCalledTimes(1)
    polling.dispose()
    polling.start()
    vi.advanceTimersByTime(3000)
    expect(tick).toHaveBeenCalledTimes(1)
  })
})
