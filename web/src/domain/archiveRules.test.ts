import { describe, expect, it } from 'vitest'
import { dynamicRecord } from '../testing/records'
import {
  everySelected,
  exportFileName,
  filterDynamics,
  firstRowForPageSize,
  likerLine,
  pageLinks,
  pageReport,
  pastEndFirstRow,
  replyTargetName,
  toggleAll,
  visibleComments,
} from './archiveRules'

const LIST = [
  dynamicRecord({ id: 1, content: 'Hello 世界', authorName: '小明', authorUin: '10001' }),
  dynamicRecord({ id: 2, content: '晚安', authorName: 'Bob', authorUin: '20002' }),
  dynamicRecord({ id: 3, content: null, authorName: null, authorUin: null }),
]

describe('search over the page shown', () => {
  it.each([
    ['an empty text keeps everything', '', [1, 2, 3]],
    ['spaces only keep everything', '   ', [1, 2, 3]],
    ['capitals with spaces match the text', '  HELLO ', [1]],
    ['an author name matches', 'bob', [2]],
    ['digits match part of the author uin', '0002', [2]],
    ['no match leaves nothing', 'absent', []],
  ])('%s', (_case, search, ids) => {
    expect(filterDynamics(LIST, search).map((dynamic) => dynamic.id)).toEqual(ids)
  })
})

describe('select all', () => {
  it('appends the filtered ids that are missing, after those already held', () => {
    expect(toggleAll(LIST.slice(0, 2), [7, 2])).toEqual([7, 2, 1])
  })

  it('takes the filtered ids out when all are held, keeping ids the search hides', () => {
    const filtered = filterDynamics(LIST, 'bob')
    expect(everySelected(filtered, [1, 2])).toBe(true)
    expect(toggleAll(filtered, [1, 2])).toEqual([1])
  })

  it('selects nothing when the search matches nothing', () => {
    expect(everySelected([], [1])).toBe(false)
    expect(toggleAll([], [1])).toEqual([1])
  })
})

describe('paging', () => {
  it.each([
    ['an empty last page after deletion goes to the new last page', 0, 40, 21, 20, 20],
    ['a page past the end of an exact multiple', 0, 40, 40, 20, 20],
    ['a non-empty page stays', 5, 40, 45, 20, null],
    ['the first page stays', 0, 0, 0, 20, null],
    ['an emptied archive stays on the first page', 0, 40, 0, 20, null],
  ])('%s', (_case, length, firstRow, total, pageSize, expected) => {
    expect(pastEndFirstRow(length, firstRow, total, pageSize)).toBe(expected)
  })

  it.each([
    [40, 30, 30],
    [40, 50, 0],
    [60, 10, 60],
    [50, 20, 40],
  ])('first row %d under page size %d becomes %d', (firstRow, size, expected) => {
    expect(firstRowForPageSize(firstRow, size)).toBe(expected)
  })

  it.each([
    [0, 20, 45, [1, 2, 3]],
    [0, 10, 200, [1, 2, 3, 4, 5]],
    [100, 10, 200, [9, 10, 11, 12, 13]],
    [190, 10, 200, [16, 17, 18, 19, 20]],
  ])('from row %d of size %d in %d the links are %j', (firstRow, size, total, links) => {
    expect(pageLinks(firstRow, size, total)).toEqual(links)
  })

  it('reports the rows shown and the total', () => {
    expect(pageReport(20, 20, 45)).toBe('21 - 40 / 共 45 条')
    expect(pageReport(40, 20, 45)).toBe('41 - 45 / 共 45 条')
  })
})

describe('export file name', () => {
  it('carries the category label and the UTC date', () => {
    expect(exportFileName('other', new Date('2026-07-18T10:00:00Z'))).toBe('Tessaloom-其他动态-2026-07-18.html')
  })

  it('just after local midnight ahead of UTC carries the previous UTC date', () => {
    // 00:30 on 19 July in UTC+8 is still 18 July in UTC.
    expect(exportFileName('self', new Date('2026-07-19T00:30:00+08:00'))).toBe('Tessaloom-本人动态-2026-07-18.html')
  })
})

describe('likers', () => {
  const likes = Array.from({ length: 11 }, (_, index) => ({ uin: `${index + 1}`, nickname: `友${index + 1}` }))

  it('shows ten names and the expander when eleven liked', () => {
    const line = likerLine(likes, false)
    expect(line.names.split('、')).toHaveLength(10)
    expect(line).toMatchObject({ collapsed: true, collapsible: false })
  })

  it('shows all eleven and "收起" when expanded', () => {
    const line = likerLine(likes, true)
    expect(line.names.split('、')).toHaveLength(11)
    expect(line).toMatchObject({ collapsed: false, collapsible: true })
  })

  it('shows ten without any toggle', () => {
    expect(likerLine(likes.slice(0, 10), false)).toMatchObject({ collapsed: false, collapsible: false })
  })

  it('names a liker by nickname, then uin, then "QQ用户"', () => {
    const line = likerLine(
      [
        { uin: '1', nickname: '甲' },
        { uin: '2', nickname: null },
        { uin: null, nickname: null },
      ],
      false,
    )
    expect(line.names).toBe('甲、2、QQ用户')
  })
})

describe('comments', () => {
  const comment = (content: string) => ({ uin: '1', nickname: 'A', content, createdAt: 0, replies: [] })

  it.each([
    [3, false, 3],
    [4, false, 3],
    [4, true, 4],
  ])('%d comments, expanded %s, show %d', (count, expanded, shown) => {
    const comments = Array.from({ length: count }, (_, index) => comment(`${index}`))
    expect(visibleComments(comments, expanded)).toHaveLength(shown)
  })

  it.each([
    ['its own target name', { replyToNickname: '乙', replyToUin: '2' }, { nickname: 'A', uin: '1' }, '乙'],
    ['its own target uin', { replyToNickname: null, replyToUin: '2' }, { nickname: 'A', uin: '1' }, '2'],
    ['the comment author name', { replyToNickname: null, replyToUin: null }, { nickname: 'A', uin: '1' }, 'A'],
    ['the comment author uin', { replyToNickname: null, replyToUin: null }, { nickname: null, uin: '1' }, '1'],
    ['"QQ 用户"', { replyToNickname: null, replyToUin: null }, { nickname: null, uin: null }, 'QQ 用户'],
  ])('a reply answers %s', (_case, target, author, name) => {
    const reply = { uin: '3', nickname: 'C', content: '', createdAt: 0, ...target }
    expect(replyTargetName(reply, { ...author, content: '', createdAt: 0, replies: [] })).toBe(name)
  })
})
