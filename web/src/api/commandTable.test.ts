/**
 * The contract between the back end's command table and the wrappers in qzone.ts.
 *
 * commandTable.json is the table as the back end holds it (a C++ test keeps it equal to the
 * table). Every exported wrapper is read with the TypeScript checker for its parameters' types,
 * then called with a sample value per parameter; the recorded call must name a command of the
 * table, send exactly its argument keys, send every required one even when the wrapper's
 * optional parameters are left out, and pass each parameter to a key whose kind its type fits.
 */
import ts from 'typescript'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import table from './commandTable.json'

const invoke = vi.fn()
vi.mock('../platform/invoke', () => ({ invoke: (...args: unknown[]) => invoke(...args) }))

const qzone = (await import('./qzone')) as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>

type ArgKind = 'U32' | 'U64' | 'I32' | 'I64' | 'Text' | 'TextArray' | 'I64Array'

interface TableArg {
  key: string
  kind: ArgKind
  optional: boolean
}

interface TableCommand {
  name: string
  kind: 'sync' | 'async'
  args: TableArg[]
}

const commands = new Map((table as TableCommand[]).map((command) => [command.name, command]))

/** A parameter's type as the back end sees its value. */
type JsShape = 'integer' | 'string' | 'string[]' | 'integer[]' | 'other'

interface WrapperParam {
  name: string
  shape: JsShape
  /** May be left out: optional, defaulted or taking undefined. */
  omittable: boolean
  /** The string literals of a literal union (e.g. a category), for a sample the type admits. */
  literals: string[]
}

const KIND_SHAPE: Record<ArgKind, JsShape> = {
  U32: 'integer',
  U64: 'integer',
  I32: 'integer',
  I64: 'integer',
  Text: 'string',
  TextArray: 'string[]',
  I64Array: 'integer[]',
}

function fitsKind(value: unknown, kind: ArgKind): boolean {
  const isInteger = (v: unknown) => typeof v === 'number' && Number.isInteger(v)
  switch (kind) {
    case 'U32':
    case 'U64':
      return isInteger(value) && (value as number) >= 0
    case 'I32':
    case 'I64':
      return isInteger(value)
    case 'Text':
      return typeof value === 'string'
    case 'TextArray':
      return Array.isArray(value) && value.every((v) => typeof v === 'string')
    case 'I64Array':
      return Array.isArray(value) && value.every(isInteger)
  }
}

function shapeOf(checker: ts.TypeChecker, type: ts.Type): { shape: JsShape; literals: string[] } {
  const t = checker.getNonNullableType(type)
  const members = t.isUnion() ? t.types : [t]
  if (members.every((m) => (m.flags & ts.TypeFlags.NumberLike) !== 0)) return { shape: 'integer', literals: [] }
  if (members.every((m) => (m.flags & ts.TypeFlags.StringLike) !== 0)) {
    return {
      shape: 'string',
      literals: members.filter((m) => m.isStringLiteral()).map((m) => (m as ts.StringLiteralType).value),
    }
  }
  if (checker.isArrayType(t)) {
    const element = shapeOf(checker, checker.getTypeArguments(t as ts.TypeReference)[0])
    if (element.shape === 'integer') return { shape: 'integer[]', literals: [] }
    if (element.shape === 'string') return { shape: 'string[]', literals: [] }
  }
  return { shape: 'other', literals: [] }
}

/** The exported functions of qzone.ts with their parameters, read by the TypeScript checker. */
function readWrappers(): Map<string, WrapperParam[]> {
  const file = decodeURIComponent(new URL('./qzone.ts', import.meta.url).pathname)
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    // Only the wrappers' own types are read: no DOM or Node.js declarations.
    lib: ['lib.es2022.d.ts'],
    types: [],
  })
  const checker = program.getTypeChecker()
  const source = program.getSourceFile(file)
  if (!source) throw new Error(`cannot read ${file}`)
  const wrappers = new Map<string, WrapperParam[]>()
  for (const exported of checker.getExportsOfModule(checker.getSymbolAtLocation(source)!)) {
    const declaration = exported.valueDeclaration
    if (!declaration || !ts.isFunctionDeclaration(declaration)) continue
    wrappers.set(
      exported.name,
      declaration.parameters.map((parameter) => {
        const type = checker.getTypeAtLocation(parameter)
        const { shape, literals } = shapeOf(checker, type)
        const takesUndefined = checker.getNonNullableType(type) !== type
        return {
          name: parameter.name.getText(source),
          shape,
          omittable: checker.isOptionalParameter(parameter) || takesUndefined,
          literals,
        }
      }),
    )
  }
  return wrappers
}

/** A value for parameter `index` that no other parameter of the call shares. */
function sampleFor(param: WrapperParam, index: number): unknown {
  switch (param.shape) {
    case 'integer':
      return 101 + index
    case 'string':
      return param.literals.length > 0 ? param.literals[index % param.literals.length] : `sample-${index}`
    case 'integer[]':
      return [201 + index, 301 + index]
    case 'string[]':
      return [`item-${index}`]
    case 'other':
      return { sample: index }
  }
}

interface RecordedCall {
  command: string
  args: Record<string, unknown>
}

async function record(wrapper: (...args: unknown[]) => Promise<unknown>, values: unknown[]): Promise<RecordedCall> {
  invoke.mockClear()
  await wrapper(...values)
  expect(invoke).toHaveBeenCalledTimes(1)
  const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown>]
  return { command, args }
}

let wrappers: Map<string, WrapperParam[]>

beforeAll(() => {
  wrappers = readWrappers()
}, 60_000)

beforeEach(() => {
  invoke.mockReset()
  invoke.mockResolvedValue(null)
})

describe('command table and page wrappers', () => {
  it('reads the wrappers of qzone.ts', () => {
    expect([...wrappers.keys()].sort()).toEqual(Object.keys(qzone).sort())
  })

  it('each wrapper sends one command of the table with its argument keys and kinds', async () => {
    for (const [name, params] of wrappers) {
      const values = params.map(sampleFor)
      const full = await record(qzone[name], values)
      const command = commands.get(full.command)
      expect(command, `${name} calls ${full.command}, which the table does not hold`).toBeDefined()
      if (!command) continue
      const tableKeys = command.args.map((arg) => arg.key)
      expect(Object.keys(full.args).sort(), `${name}: argument keys of ${command.name}`).toEqual([...tableKeys].sort())

      params.forEach((param, index) => {
        const keys = Object.keys(full.args).filter((key) => Object.is(full.args[key], values[index]))
        expect(keys, `${name}: parameter ${param.name} is sent under one key`).toHaveLength(1)
        const arg = command.args.find((a) => a.key === keys[0])!
        expect(param.shape, `${name}: parameter ${param.name} for ${arg.key} (${arg.kind})`).toBe(KIND_SHAPE[arg.kind])
      })
      for (const arg of command.args) {
        expect(
          fitsKind(full.args[arg.key], arg.kind),
          `${name}: ${arg.key} sent as ${JSON.stringify(full.args[arg.key])}`,
        ).toBe(true)
      }

      // With only the parameters the caller must give, every required argument is still sent.
      const required = params.filter((param) => !param.omittable).length
      const least = await record(qzone[name], values.slice(0, required))
      expect(least.command).toBe(command.name)
      for (const arg of command.args) {
        if (arg.optional) {
          if (arg.key in least.args) expect(fitsKind(least.args[arg.key], arg.kind), `${name}: ${arg.key}`).toBe(true)
        } else {
          expect(fitsKind(least.args[arg.key], arg.kind), `${name} without its optional parameters: ${arg.key}`).toBe(
            true,
          )
        }
      }
      for (const key of Object.keys(least.args)) expect(tableKeys, `${name}: ${key}`).toContain(key)
    }
  })

  it('every command of the table has a wrapper', async () => {
    const wrapped = new Set<string>()
    for (const [name, params] of wrappers) wrapped.add((await record(qzone[name], params.map(sampleFor))).command)
    const missing = [...commands.keys()].filter((name) => !wrapped.has(name))
    expect(missing).toEqual([])
  })
})
