// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import QzoneAvatar from './QzoneAvatar.vue'
import { qzoneAvatarAddress } from '../../shared/avatarAddress'

describe('QzoneAvatar', () => {
  it('shows the Qzone avatar of the number at the given size, with or without a stamp', () => {
    const stamped = mount(QzoneAvatar, { props: { uin: '10001', stamp: 7, size: 40 } })
    expect(stamped.get('img').attributes('src')).toBe(qzoneAvatarAddress('10001', 7))
    expect(stamped.get('img').attributes('loading')).toBeUndefined()
    expect(stamped.get('img').attributes('alt')).toBe('')
    expect(stamped.get('.avatar').attributes('style')).toContain('width: 40px')
    expect(stamped.get('.avatar').attributes('style')).toContain('height: 40px')

    const plain = mount(QzoneAvatar, { props: { uin: '10002', size: 46, lazy: true, alt: '小红' } })
    expect(plain.get('img').attributes('src')).toBe(qzoneAvatarAddress('10002'))
    expect(plain.get('img').attributes('loading')).toBe('lazy')
    expect(plain.get('img').attributes('alt')).toBe('小红')
  })

  it.each([null, undefined, ''])('shows a person icon for %s', (uin) => {
    const wrapper = mount(QzoneAvatar, { props: { uin, size: 28 } })
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('.ri-user-3-line').exists()).toBe(true)
  })

  it('leaves the empty circle when the avatar cannot be loaded', async () => {
    const wrapper = mount(QzoneAvatar, { props: { uin: '10001', size: 40 } })
    await wrapper.get('img').trigger('error')
    expect(wrapper.get('img').attributes('src')).toBeUndefined()
  })
})
