import { describe, expect, it } from 'vitest'
import type { InteractionRankingEntry } from '../api/types'
import { dynamicRecord as dynamic } from '../testing/records'
import { avatarUins, rankingBars, recentAuthorName, sizeText, statusTag, taskBar } from './overviewRules'

function entry(uin: string, interactions: number): InteractionRankingEntry {
  return { uin, nickname: '', interactions, likes: 0, comments: 0 }
}

describe('size text', () => {
  it.each([
    [0, '0.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1_048_576 + 524_288, '5.5 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text)
  })
})

describe('task state', () => {
  it.each([
    ['completed', '已完成', 'success', false, 100],
    ['running', '归档中', 'info', true, 0],
    ['error', '异常', 'error', false, 0],
    ['cancelled', '已取消', 'warning', false, 0],
    ['limited', '频率保护', 'warning', false, 0],
    ['idle', '未开始', 'default', false, 0],
  ])('%s shows %s', (status, label, colour, indeterminate, percent) => {
    expect(statusTag(status)).toEqual({ label, colour })
    expect(taskBar(status)).toEqual({ indeterminate, percent })
  })
})

describe('ranking bars', () => {
  it('measures each count against the largest one shown', () => {
    expect(rankingBars([entry('1', 8), entry('2', 2)])).toEqual([100, 25])
  })

  it('draws empty bars when every count is zero', () => {
    expect(rankingBars([entry('1', 0), entry('2', 0)])).toEqual([0, 0])
  })
})

describe('avatars to fetch', () => {
  it('takes recent authors, then the ranking, each uin once and no empty uin', () => {
    const recent = [dynamic({ authorUin: '10' }), dynamic({ authorUin: null }), dynamic({ authorUin: '20' })]
    expect(avatarUins(recent, [entry('20', 3), entry('30', 1), entry('10', 1)])).toEqual(['10', '20', '30'])
  })
})

describe('recent author', () => {
  it.each([
    ['the name', { authorName: '小明', authorUin: '10' }, '小明'],
    ['the uin without a name', { authorName: null, authorUin: '10' }, '10'],
    ['"我" without either', {}, '我'],
  ])('is %s', (_case, fields, text) => {
    expect(recentAuthorName(dynamic(fields))).toBe(text)
  })
})
