import { expect, it } from 'vitest'

// Every page source, the tests left out.
const sources = import.meta.glob<string>(['../**/*.ts', '../**/*.vue', '!../**/*.test.ts', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

const IMPORTS_INVOKE = [/import\s*{[^}]*\binvoke\b[^}]*}\s*from/, /from\s*'[^']*\/invoke'/]

it('leaves the command wrappers the only caller of invoke', () => {
  const callers = Object.entries(sources)
    .filter(([, text]) => IMPORTS_INVOKE.some((pattern) => pattern.test(text)))
    .map(([path]) => path)
  expect(callers).toEqual(['../api/qzone.ts'])
})
