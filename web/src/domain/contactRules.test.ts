import { describe, expect, it } from 'vitest'
import { interactor } from '../testing/records'
import { shownContacts, showsUinLine, type ContactOrder } from './contactRules'

// In the back end's order.
const PEOPLE = [
  interactor('10001', { nickname: 'Alice', likes: 3, comments: 1, total: 4, lastAt: 100 }),
  interactor('20002', { nickname: 'bob', likes: 3, comments: 2, total: 5, lastAt: 300 }),
  interactor('30003', { nickname: '小红', likes: 3, comments: 2, total: 5, lastAt: 200 }),
  interactor('40004', { nickname: '', likes: 0, comments: 6, total: 6, lastAt: 300 }),
]

const uins = (list: { uin: string }[]) => list.map((person) => person.uin)

describe('orders', () => {
  it.each<[ContactOrder, string[]]>([
    ['total', ['40004', '20002', '30003', '10001']],
    ['likes', ['20002', '30003', '10001', '40004']],
    ['comments', ['40004', '20002', '30003', '10001']],
    ['lastAt', ['20002', '40004', '30003', '10001']],
  ])('%s sorts descending with its tie rules, then the back end order', (order, expected) => {
    expect(uins(shownContacts(PEOPLE, '', order))).toEqual(expected)
  })

  it('leaves the received list as it was', () => {
    shownContacts(PEOPLE, '', 'likes')
    expect(uins(PEOPLE)).toEqual(['10001', '20002', '30003', '40004'])
  })
})

describe('search', () => {
  it.each([
    ['capitals with spaces match a lower-case nickname', '  BOB ', ['20002']],
    ['digits match any part of a uin', '000', ['40004', '20002', '30003', '10001']],
    ['a middle part of a uin', '0003', ['30003']],
    ['spaces only filter nothing', '   ', ['40004', '20002', '30003', '10001']],
    ['no match leaves nothing', 'zzz', []],
  ])('%s', (_case, search, expected) => {
    expect(uins(shownContacts(PEOPLE, search, 'total'))).toEqual(expected)
  })
})

describe('uin line', () => {
  it.each([
    ['a nickname that differs', interactor('1', { nickname: 'A' }), true],
    ['a nickname equal to the uin', interactor('1', { nickname: '1' }), false],
    ['no nickname', interactor('1'), false],
  ])('%s', (_case, person, shown) => {
    expect(showsUinLine(person)).toBe(shown)
  })
})
