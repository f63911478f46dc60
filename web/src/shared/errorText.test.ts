import { describe, expect, it } from 'vitest'
import { errorText, type ErrorTextOptions } from './errorText'

const ERROR = new Error('权限不足')
const REPLY = { message: '未登录' }

describe('errorText', () => {
  it.each<[string, unknown, ErrorTextOptions, string]>([
    ['a string as it is', '尚未登录 QQ 空间', {}, '尚未登录 QQ 空间'],
    ['an Error as its message', ERROR, {}, '权限不足'],
    ['anything else in its String() form', 42, {}, '42'],
    ['an object with a message in its String() form', REPLY, {}, '[object Object]'],
    ['undefined in its String() form', undefined, {}, 'undefined'],
    ['a string as it is, Errors as text', '尚未登录 QQ 空间', { errorAsString: true }, '尚未登录 QQ 空间'],
    ['an Error in its standard text form', ERROR, { errorAsString: true }, 'Error: 权限不足'],
    [
      'a TypeError in its standard text form',
      new TypeError('x is null'),
      { errorAsString: true },
      'TypeError: x is null',
    ],
    ['anything else in its String() form, Errors as text', null, { errorAsString: true }, 'null'],
    ['a string as it is, with a fallback', '二维码已失效', { fallback: '登录服务暂时不可用' }, '二维码已失效'],
    ['an Error as its message, with a fallback', ERROR, { fallback: '登录服务暂时不可用' }, '权限不足'],
    ['anything else as the fallback', { code: 1 }, { fallback: '登录服务暂时不可用' }, '登录服务暂时不可用'],
    ['undefined as the fallback', undefined, { fallback: '网页登录服务暂时不可用' }, '网页登录服务暂时不可用'],
    ['an object with a string message as the message', REPLY, { objectMessage: true }, '未登录'],
    ['an Error as its message, object messages read', ERROR, { objectMessage: true }, '权限不足'],
    ['an object with another message in its String() form', { message: 7 }, { objectMessage: true }, '[object Object]'],
    ['a number in its String() form, object messages read', 7, { objectMessage: true }, '7'],
  ])('reads %s', (_case, reason, options, text) => {
    expect(errorText(reason, options)).toBe(text)
  })
})
