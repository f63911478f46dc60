import { describe, expect, it } from 'vitest'
import { decodeProfileBody, readProfileAnswer } from './userProfile'

describe('readProfileAnswer', () => {
  it.each([
    ['nickname first', '{"code":0,"data":{"nickname":"甲","nick":"乙","name":"丙"}}', '甲'],
    ['nick when nickname is missing', 'cb({"code":0,"data":{"nick":"乙"}});', '乙'],
    ['name last', '{"code":0,"data":{"nickname":null,"name":"丙"}}', '丙'],
    ['an empty nickname counts', '{"code":0,"data":{"nickname":"","nick":"乙"}}', ''],
    ['numbers become text', '{"code":0,"data":{"nick":12345}}', '12345'],
    ['the default without any name', '{"code":0,"data":{"age":3}}', 'QQ 用户'],
  ])('takes the %s', (_name, text, nickname) => {
    expect(readProfileAnswer(text).nickname).toBe(nickname)
  })

  it('takes avatar before face', () => {
    expect(readProfileAnswer('{"code":0,"data":{"avatar":"a","face":"f"}}').avatar).toBe('a')
    expect(readProfileAnswer('{"code":0,"data":{"face":"f"}}').avatar).toBe('f')
    expect(readProfileAnswer('{"code":0,"data":{"nick":"n"}}').avatar).toBeUndefined()
  })

  it.each([
    ['no brace', 'callback()', '用户资料响应格式不正确'],
    ['a closing brace before the opening one', '} {', '用户资料响应格式不正确'],
    ['code as text', '{"code":"0","data":{"nick":"n"}}', 'QQ 用户资料接口返回错误'],
    ['a failing code with a message', '{"code":-3000,"message":"请先登录","data":{}}', '请先登录'],
    ['null data', '{"code":0,"data":null}', 'QQ 用户资料接口返回错误'],
    ['zero data', '{"code":0,"data":0}', 'QQ 用户资料接口返回错误'],
    ['empty-text data', '{"code":0,"data":""}', 'QQ 用户资料接口返回错误'],
    ['missing data', '{"code":0,"message":""}', 'QQ 用户资料接口返回错误'],
  ])('refuses %s', (_name, text, failure) => {
    expect(() => readProfileAnswer(text)).toThrow(failure)
  })

  it('passes the parser message on for text that does not parse', () => {
    let thrown: unknown
    try {
      readProfileAnswer('{code:0}')
    } catch (reason) {
      thrown = reason
    }
    expect(typeof thrown).toBe('string')
    expect(thrown).not.toBe('用户资料响应格式不正确')
  })
})

describe('decodeProfileBody', () => {
  it('reads UTF-8', () => {
    expect(decodeProfileBody(new TextEncoder().encode('{"nick":"小明"}'))).toBe('{"nick":"小明"}')
  })

  it('falls back to GB18030 for bytes that are not UTF-8', () => {
    // "小明" in GB18030.
    const bytes = new Uint8Array([0x7b, 0x22, 0xd0, 0xa1, 0xc3, 0xf7, 0x22, 0x7d])
    expect(decodeProfileBody(bytes)).toBe('{"小明"}')
  })
})
