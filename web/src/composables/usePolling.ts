import { getCurrentScope, onScopeDispose } from 'vue'

/**
 * One repeating timer for a page. Starting it again replaces the running timer; once the page
 * is left (the scope that made it ends, or `dispose`), nothing can start it any more, so an
 * answer that arrives after the page has gone cannot leave a timer behind.
 */
export function usePolling(intervalMs: number, tick: () => void) {
  let timer: ReturnType<typeof setInterval> | null = null
  let disposed = false

  function stop(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function start(): void {
    stop()
    if (disposed) return
    timer = setInterval(tick, intervalMs)
  }

  function dispose(): void {
    disposed = true
    stop()
  }

  if (getCurrentScope()) onScopeDispose(dispose)

  return {
    start,
    stop,
    dispose,
    isRunning: (): boolean => timer !== null,
  }
}
