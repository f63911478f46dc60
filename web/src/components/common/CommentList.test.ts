// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount, type DOMWrapper } from '@vue/test-utils'
import CommentList from './CommentList.vue'
import type { ArchivedComment, ArchivedCommentReply } from '../../api/types'
import { qzoneAvatarAddress } from '../../shared/avatarAddress'
import { dateTimeText } from '../../shared/timeText'

const AT = 1_700_000_000

function reply(fields: Partial<ArchivedCommentReply>): ArchivedCommentReply {
  return {
    uin: null,
    nickname: null,
    replyToUin: null,
    replyToNickname: null,
    content: '',
    createdAt: AT + 60,
    ...fields,
  }
}

const COMMENTS: ArchivedComment[] = [
  {
    uin: '10001',
    nickname: '小红',
    content: '第一条',
    createdAt: AT,
    replies: [
      reply({ uin: '10002', nickname: '小明', content: '回第一条' }),
      reply({ uin: '10003', content: '再回', replyToNickname: '小明' }),
    ],
  },
  { uin: '10004', nickname: null, content: '第二条', createdAt: AT + 120, replies: [] },
  { uin: null, nickname: null, content: '第三条', createdAt: AT + 180, replies: [] },
]

function texts(node: DOMWrapper<Element>, selector: string): string[] {
  return node.findAll(selector).map((node) => node.text().replace(/\s+/g, ' '))
}

describe('CommentList', () => {
  it.each([false, true])('shows nothing for no comments (compact %s)', (compact) => {
    const wrapper = mount(CommentList, { props: { comments: [], avatarStamp: 1, compact } })
    expect(wrapper.find('ul').exists()).toBe(false)
  })

  it('in full gives each comment and reply its writer, time, text and avatar, and says whom a reply answers', () => {
    const wrapper = mount(CommentList, { props: { comments: COMMENTS, avatarStamp: 7 } })
    expect(wrapper.get('ul').classes()).toEqual(['comments'])
    const [first, second, third] = wrapper.findAll('.comments > li')
    expect(first.get('.comment-body > div').text()).toBe(`小红 评论于 ${dateTimeText(AT)}`)
    expect(first.get('.comment-body > .comment-text').text()).toBe('第一条')
    expect(texts(first, '.replies > li .comment-body > div:first-child')).toEqual([
      `小明 回复 小红 · ${dateTimeText(AT + 60)}`,
      `10003 回复 小明 · ${dateTimeText(AT + 60)}`,
    ])
    expect(texts(first, '.replies .comment-text')).toEqual(['回第一条', '再回'])
    expect(second.get('strong').text()).toBe('10004')
    expect(second.find('.replies').exists()).toBe(false)
    expect(third.get('strong').text()).toBe('QQ 用户')
    // Every writer with a number has an avatar (lazily loaded), the one without an icon.
    const avatars = wrapper.findAll('.avatar img')
    expect(avatars.map((image) => image.attributes('src'))).toEqual(
      ['10001', '10002', '10003', '10004'].map((uin) => qzoneAvatarAddress(uin, 7)),
    )
    for (const image of avatars) {
      expect(image.attributes('loading')).toBe('lazy')
      expect(image.attributes('referrerpolicy')).toBe('no-referrer')
    }
    expect(third.find('.avatar .ri-user-3-line').exists()).toBe(true)
  })

  it('compact puts each text after its writer and lists replies under the comment without avatars', () => {
    const wrapper = mount(CommentList, { props: { comments: COMMENTS, avatarStamp: 7, compact: true } })
    expect(wrapper.get('ul').classes()).toEqual(['comments', 'comments-compact'])
    const [first, second] = wrapper.findAll('.comments > li')
    expect(first.get('.comment-body > div').text().replace(/\s+/g, ' ')).toBe('小红 第一条')
    expect(first.get('.comment-body > small').text()).toBe(dateTimeText(AT))
    expect(texts(first, '.reply')).toEqual(['小明 回第一条', 'QQ 用户 再回'])
    expect(second.get('strong').text()).toBe('QQ 用户')
    expect(wrapper.find('.replies').exists()).toBe(false)
    expect(wrapper.findAll('.avatar img')).toHaveLength(2)
    expect(wrapper.get('.avatar img').attributes('loading')).toBeUndefined()
  })

  it('hides an avatar that fails to load', async () => {
    const wrapper = mount(CommentList, { props: { comments: COMMENTS.slice(1, 2), avatarStamp: 1 } })
    const image = wrapper.get('.avatar img')
    await image.trigger('error')
    expect(image.attributes('src')).toBeUndefined()
  })
})
