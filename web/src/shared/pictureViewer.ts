/** Pure rules of the picture viewer: the proposed file name and the zoom bounds. */

export const MIN_SCALE = 0.5
export const MAX_SCALE = 5
export const WHEEL_IN = 1.15
export const WHEEL_OUT = 0.87
export const BUTTON_STEP = 1.25
export const LONG_PRESS_MS = 550
export const LONG_PRESS_SLOP_PX = 7

const KNOWN_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif', 'avif'])
const EXTENSION_IN_ADDRESS = /\.([A-Za-z0-9]{2,5})(?:[?#]|$)/

/** The extension a picture's Qzone address names, or "jpg". */
export function pictureExtension(address: string): string {
  const match = EXTENSION_IN_ADDRESS.exec(address)
  const extension = match ? match[1].toLowerCase() : ''
  return KNOWN_EXTENSIONS.has(extension) ? extension : 'jpg'
}

/** "qzone-" + the cell id made safe + "-" + the 1-based position + "." + the extension. */
export function pictureFileName(cellId: string, position: number, address: string): string {
  const safeCell = cellId.replace(/[^A-Za-z0-9_-]/g, '_')
  return `qzone-${safeCell}-${position + 1}.${pictureExtension(address)}`
}

export function clampScale(value: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, value))
}

export function distance(a: { x: number; y: number }, b: { x: number; y: number }): number {
  return Math.hypot(a.x - b.x, a.y - b.y)
}
