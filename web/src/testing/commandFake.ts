/**
 * A stand-in for the back end in unit tests: each command answers from a queue of values (the
 * last one repeats), a function of the arguments, or a rejection. Every call is recorded.
 */
import { vi } from 'vitest'

export type Answer = unknown | ((args: Record<string, unknown>) => unknown)

/** A rejection with the back end's text, as the command call delivers it. */
export class Refusal {
  constructor(readonly text: string) {}
}

export function createCommandFake() {
  const answers = new Map<string, Answer[]>()
  const calls: { command: string; args: Record<string, unknown> }[] = []

  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args })
    const queue = answers.get(command) ?? []
    const next = queue.length > 1 ? queue.shift() : queue[0]
    const value = typeof next === 'function' ? await (next as (a: Record<string, unknown>) => unknown)(args) : next
    if (value instanceof Refusal) throw value.text
    return value ?? null
  })

  return {
    invoke,
    /** Sets the answers of a command, given in order; the last one repeats. */
    answer(command: string, ...values: Answer[]): void {
      answers.set(command, values)
    },
    /** Names of the commands called, in order. */
    commands(): string[] {
      return calls.map((call) => call.command)
    },
    callsOf(command: string): Record<string, unknown>[] {
      return calls.filter((call) => call.command === command).map((call) => call.args)
    },
    reset(): void {
      answers.clear()
      calls.length = 0
      invoke.mockClear()
    },
  }
}

/** A promise whose settling the test controls. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function memoryStorage(): Storage {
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
