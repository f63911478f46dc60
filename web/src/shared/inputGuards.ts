/**
 * Makes the web view behave like a native window: no context menu, no zoom or view-source hot
 * keys, no help key, no developer-tool keys, no zooming by Ctrl+wheel or by pinching. The
 * listeners run in the capture phase, before any other, and stay for the page's life.
 */

const CTRL_KEYS = new Set(['+', '-', '=', '0', 'u'])
const CTRL_SHIFT_KEYS = new Set(['i', 'j', 'c'])

export function isGuardedKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  if (event.key === 'F1') return true
  const command = event.ctrlKey || event.metaKey
  if (!command) return false
  const key = event.key.toLowerCase()
  if (CTRL_KEYS.has(key)) return true
  return event.shiftKey && CTRL_SHIFT_KEYS.has(key)
}

export function installInputGuards(target: Document = document): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true })
  target.addEventListener(
    'keydown',
    (event) => {
      if (!isGuardedKey(event)) return
      event.preventDefault()
      event.stopImmediatePropagation()
    },
    { capture: true },
  )
  target.addEventListener(
    'wheel',
    (event) => {
      if (event.ctrlKey || event.metaKey) event.preventDefault()
    },
    { capture: true, passive: false },
  )
  target.addEventListener(
    'touchmove',
    (event) => {
      if (event.touches.length >= 2) event.preventDefault()
    },
    { capture: true, passive: false },
  )
  target.addEventListener('gesturestart', (event) => event.preventDefault(), { capture: true, passive: false })
}
