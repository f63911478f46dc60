import { describe, expect, it } from 'vitest'
import { nextEmoticonFormat, parseQzoneText } from './qzoneText'

describe('parseQzoneText', () => {
  it.each([
    ['nothing', undefined, [{ type: 'text', value: '该动态没有文字内容' }]],
    ['a lone colon', ':', [{ type: 'text', value: '该动态没有文字内容' }]],
    ['a full-width colon and spaces', '：  你好', [{ type: 'text', value: '你好' }]],
    ['only one leading colon', '::a', [{ type: 'text', value: ':a' }]],
    ['only spaces', '   ', [{ type: 'text', value: '   ' }]],
    [
      'a mention between texts',
      '看@{uin:123,nick:小红}的照片',
      [
        { type: 'text', value: '看' },
        { type: 'mention', value: '@小红', uin: '123' },
        { type: 'text', value: '的照片' },
      ],
    ],
    [
      'a mention with a further member',
      '@{uin:9,nick:阿明,who:1}好',
      [
        { type: 'mention', value: '@阿明', uin: '9' },
        { type: 'text', value: '好' },
      ],
    ],
    ['a mention without its nickname', '@{uin:9}好', [{ type: 'text', value: '@{uin:9}好' }]],
    [
      'emoticons',
      '[em]e100[/em]开心[em]e100[/em]',
      [
        { type: 'emoji', value: 'e100' },
        { type: 'text', value: '开心' },
        { type: 'emoji', value: 'e100' },
      ],
    ],
    ['an emoticon tag without digits', '[em]ex[/em]', [{ type: 'text', value: '[em]ex[/em]' }]],
  ])('reads %s', (_name, value, segments) => {
    expect(parseQzoneText(value)).toEqual(segments)
  })
})

describe('nextEmoticonFormat', () => {
  it.each([
    ['gif', 'gif', 'png'],
    ['png', 'png', 'missing'],
    ['png', 'gif', 'png'],
    ['missing', 'gif', 'missing'],
    ['missing', 'png', 'missing'],
  ] as const)('from %s after a failed %s gives %s', (current, failed, next) => {
    expect(nextEmoticonFormat(current, failed)).toBe(next)
  })
})
