/** The page interval of the archive run, kept in the page's local storage. */

export const PAGE_INTERVAL_KEY = 'tessaloom-page-interval'
export const MIN_PAGE_INTERVAL_MS = 2000
export const DEFAULT_PAGE_INTERVAL_MS = 3000
export const MAX_PAGE_INTERVAL_MS = 30000

const DECIMAL = /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i

function clampInterval(value: number): number {
  // Math.round rounds halves upwards, as the setting wants.
  return Math.min(MAX_PAGE_INTERVAL_MS, Math.max(MIN_PAGE_INTERVAL_MS, Math.round(value)))
}

export function getPageInterval(): number {
  const stored = localStorage.getItem(PAGE_INTERVAL_KEY)
  if (stored === null) return DEFAULT_PAGE_INTERVAL_MS
  const value = DECIMAL.test(stored) ? Number(stored) : NaN
  if (!Number.isFinite(value)) return DEFAULT_PAGE_INTERVAL_MS
  return clampInterval(value)
}

export function setPageInterval(value?: number | null): number {
  const given = typeof value === 'number' && !Number.isNaN(value) && value !== 0 ? value : DEFAULT_PAGE_INTERVAL_MS
  const stored = clampInterval(given)
  localStorage.setItem(PAGE_INTERVAL_KEY, String(stored))
  return stored
}

export function resetPageInterval(): void {
  localStorage.removeItem(PAGE_INTERVAL_KEY)
}
