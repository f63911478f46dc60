import { beforeEach, describe, expect, it, vi } from 'vitest'
import { getPageInterval, PAGE_INTERVAL_KEY, resetPageInterval, setPageInterval } from './appSettings'

function memoryStorage(): Storage {
  const items = new Map<string, string>()
  return {
    get length() {
      return items.size
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  }
}

beforeEach(() => {
  vi.stubGlobal('localStorage', memoryStorage())
})

describe('getPageInterval', () => {
  it('gives the default when nothing is stored', () => {
    expect(getPageInterval()).toBe(3000)
  })

  it.each([
    ['1999', 2000],
    ['2000', 2000],
    ['30000', 30000],
    ['30001', 30000],
    ['2500.5', 2501],
    ['2500.49', 2500],
    ['4000', 4000],
    ['-5', 2000],
    ['abc', 3000],
    ['', 3000],
    ['12px', 3000],
    ['Infinity', 3000],
  ])('stored %j gives %i', (stored, expected) => {
    localStorage.setItem(PAGE_INTERVAL_KEY, stored)
    expect(getPageInterval()).toBe(expected)
  })
})

describe('setPageInterval', () => {
  it.each([
    ['nothing', undefined, 3000],
    ['zero', 0, 3000],
    ['NaN', Number.NaN, 3000],
    ['just under the minimum', 1999.4, 2000],
    ['a half', 2600.5, 2601],
    ['above the maximum', 45000, 30000],
    ['in range', 7000, 7000],
  ])('with %s stores and returns %i', (_name, value, expected) => {
    expect(setPageInterval(value)).toBe(expected)
    expect(localStorage.getItem(PAGE_INTERVAL_KEY)).toBe(String(expected))
  })

  it('is removed by resetPageInterval', () => {
    setPageInterval(5000)
    resetPageInterval()
    expect(localStorage.getItem(PAGE_INTERVAL_KEY)).toBeNull()
    expect(getPageInterval()).toBe(3000)
  })
})
