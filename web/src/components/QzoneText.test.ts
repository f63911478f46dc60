// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import QzoneText from './QzoneText.vue'

function failLoad(image: Element): void {
  image.dispatchEvent(new Event('error'))
}

describe('QzoneText', () => {
  it('renders text, mentions and emoticons as nodes, never as markup', async () => {
    const wrapper = mount(QzoneText, {
      props: { value: '：  <b>粗</b>@{uin:123,nick:小红}[em]e100[/em]' },
    })
    expect(wrapper.find('b').exists()).toBe(false)
    expect(wrapper.text()).toContain('<b>粗</b>')
    const mention = wrapper.get('.qzone-mention')
    expect(mention.text()).toBe('@小红')
    expect(mention.attributes('title')).toBe('QQ 123')
    const emoticon = wrapper.get('img.qzone-emoticon')
    expect(emoticon.attributes('src')).toBe('https://qzonestyle.gtimg.cn/qzone/em/e100.gif')
    expect(emoticon.attributes('alt')).toBe('[QQ 表情 e100]')
    expect(emoticon.attributes('title')).toBe('QQ 表情 e100')
    expect(emoticon.attributes('loading')).toBe('lazy')
    expect(emoticon.attributes('referrerpolicy')).toBe('no-referrer')
  })

  it('switches every image of a code together from .gif to .png, then to "[表情]"', async () => {
    const wrapper = mount(QzoneText, { props: { value: '[em]e7[/em]和[em]e7[/em]和[em]e8[/em]' } })
    const sources = () => wrapper.findAll('img').map((image) => image.attributes('src'))
    const [first, second] = wrapper.findAll('img').map((image) => image.element)

    failLoad(first)
    // The other image of the code reports its own .gif failure late: it changes nothing more.
    failLoad(second)
    await wrapper.vm.$nextTick()
    expect(sources()).toEqual([
      'https://qzonestyle.gtimg.cn/qzone/em/e7.png',
      'https://qzonestyle.gtimg.cn/qzone/em/e7.png',
      'https://qzonestyle.gtimg.cn/qzone/em/e8.gif',
    ])

    failLoad(wrapper.findAll('img')[0].element)
    await wrapper.vm.$nextTick()
    const missing = wrapper.findAll('.qzone-emoticon-missing')
    expect(missing.map((span) => span.text())).toEqual(['[表情]', '[表情]'])
    expect(missing[0].attributes('title')).toBe('QQ 表情 e7')
    expect(sources()).toEqual(['https://qzonestyle.gtimg.cn/qzone/em/e8.gif'])
  })

  it('shows the placeholder text for an empty value', () => {
    expect(mount(QzoneText, { props: { value: null } }).text()).toBe('该动态没有文字内容')
  })
})
