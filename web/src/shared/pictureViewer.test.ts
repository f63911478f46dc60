import { describe, expect, it } from 'vitest'
import { clampScale, pictureExtension, pictureFileName } from './pictureViewer'

describe('pictureFileName', () => {
  it.each([
    [
      'a colon in the cell id and an upper-case PNG with a query',
      'abc:123',
      0,
      'https://a.qpic.cn/x/PIC.PNG?w=1',
      'qzone-abc_123-1.png',
    ],
    ['no usable extension', 'c1', 2, 'https://a.qpic.cn/x/picture', 'qzone-c1-3.jpg'],
    ['an unknown extension', 'c1', 0, 'https://a.qpic.cn/p.bmp', 'qzone-c1-1.jpg'],
    ['a fragment after the extension', 'c-1_x', 1, 'https://a.qpic.cn/p.webp#top', 'qzone-c-1_x-2.webp'],
    ['the first usable dot', 'c', 0, 'https://m.qpic.cn/a.gif?b.png', 'qzone-c-1.gif'],
    ['a dot followed by too long a word', 'c', 0, 'https://m.qpic.cn/a.abcdef', 'qzone-c-1.jpg'],
    ['Chinese in the cell id', '动态/1', 0, 'https://a/b.jpeg', 'qzone-___1-1.jpeg'],
  ])('%s', (_name, cellId, position, address, expected) => {
    expect(pictureFileName(cellId, position, address)).toBe(expected)
  })

  it('takes no extension from a host name', () => {
    expect(pictureExtension('https://a.qpic.cn')).toBe('jpg')
  })
})

describe('clampScale', () => {
  it.each([
    [0.1, 0.5],
    [0.5, 0.5],
    [2, 2],
    [5, 5],
    [7.3, 5],
  ])('%d gives %d', (value, expected) => {
    expect(clampScale(value)).toBe(expected)
  })
})
