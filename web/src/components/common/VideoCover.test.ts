// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import VideoCover from './VideoCover.vue'

const idle = { loading: false, error: '', prompt: '点击播放' }

describe('VideoCover', () => {
  it.each([
    ['with a shown cover', 'https://photo.localhost/cover.png', 'https://photo.localhost/cover.png'],
    ['with a cover not shown yet', undefined, undefined],
    ['with a cover address that cannot be a picture', 'javascript:alert(1)', undefined],
  ])('%s', (_, source, shownSource) => {
    const wrapper = mount(VideoCover, { props: { ...idle, source } })
    const image = wrapper.find('img')
    expect(image.exists()).toBe(source !== undefined)
    if (image.exists()) expect(image.attributes('src')).toBe(shownSource)
    expect(wrapper.get('strong').text()).toBe('点击播放')
    expect(wrapper.get('small').text()).toBe('视频将在点击后下载')
    expect(wrapper.find('.ri-play-fill').exists()).toBe(true)
  })

  it.each([
    ['loading', { loading: true, error: '' }, '正在加载视频…', '视频将在点击后下载', false],
    ['failed', { loading: false, error: '视频加载失败：HTTP 404' }, '点击播放', '视频加载失败：HTTP 404', true],
  ])('tells the state when %s', (_, state, title, line, playIcon) => {
    const wrapper = mount(VideoCover, { props: { ...idle, ...state } })
    expect(wrapper.get('strong').text()).toBe(title)
    expect(wrapper.get('small').text()).toBe(line)
    expect(wrapper.find('.ri-play-fill').exists()).toBe(playIcon)
  })

  it('as a region plays on a click and on Enter, and keeps the attributes its list gives it', async () => {
    const wrapper = mount(VideoCover, { props: idle, attrs: { 'data-archive-image': 'https://photo.localhost/c.png' } })
    const root = wrapper.get('.video-cover')
    expect(root.element.tagName).toBe('DIV')
    expect(root.attributes()).toMatchObject({
      role: 'button',
      tabindex: '0',
      'data-archive-image': 'https://photo.localhost/c.png',
    })
    await root.trigger('click')
    await root.trigger('keydown', { key: 'Enter' })
    await root.trigger('keydown', { key: 'a' })
    expect(wrapper.emitted('play')).toHaveLength(2)
  })

  it('as a button plays on a click only, Enter being the button’s own click', async () => {
    const wrapper = mount(VideoCover, { props: { ...idle, tag: 'button' } })
    const root = wrapper.get('.video-cover')
    expect(root.element.tagName).toBe('BUTTON')
    expect(root.attributes('type')).toBe('button')
    expect(root.attributes('role')).toBeUndefined()
    await root.trigger('keydown', { key: 'Enter' })
    await root.trigger('click')
    expect(wrapper.emitted('play')).toHaveLength(1)
  })

  it('reports a cover that fails to display', async () => {
    const wrapper = mount(VideoCover, { props: { ...idle, source: 'https://photo.localhost/cover.png' } })
    await wrapper.get('img').trigger('error')
    expect(wrapper.emitted('display-error')).toHaveLength(1)
    expect(wrapper.emitted('play')).toBeUndefined()
  })
})
