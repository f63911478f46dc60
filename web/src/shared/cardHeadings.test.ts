// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { completeCardHeadings, installCardHeadings } from './cardHeadings'

// The card header markup the component library draws: a heading inside a heading, no level.
function cardDialog(title: string, label?: string): string {
  const name = label ? ` aria-label="${label}"` : ''
  return (
    `<div class="n-card" role="dialog"${name}>` +
    `<div class="n-card-header" role="heading"><div class="n-card-header__main" role="heading">${title}</div></div>` +
    '<div class="n-card__content">正文</div></div>'
  )
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('completeCardHeadings', () => {
  it('leaves one level-2 heading per card and names an unnamed dialog by its title', () => {
    document.body.innerHTML = cardDialog('删除所有数据？')
    completeCardHeadings(document.body)
    const headings = document.querySelectorAll('[role="heading"]')
    expect(headings).toHaveLength(1)
    expect(headings[0].getAttribute('aria-level')).toBe('2')
    const dialog = document.querySelector('[role="dialog"]')!
    const labelledBy = dialog.getAttribute('aria-labelledby')!
    expect(document.getElementById(labelledBy)?.textContent).toBe('删除所有数据？')
  })

  it('keeps the name a dialog already has and gives two dialogs titles of their own', () => {
    document.body.innerHTML =
      cardDialog('选择恢复目标', '恢复照片') + cardDialog('恢复整个相册？') + cardDialog('清空？')
    completeCardHeadings(document.body)
    const dialogs = [...document.querySelectorAll('[role="dialog"]')]
    expect(dialogs[0].getAttribute('aria-label')).toBe('恢复照片')
    expect(dialogs[0].hasAttribute('aria-labelledby')).toBe(false)
    const ids = dialogs.slice(1).map((dialog) => dialog.getAttribute('aria-labelledby'))
    expect(new Set(ids).size).toBe(2)
  })
})

describe('installCardHeadings', () => {
  it('completes a card dialog added to the document later', async () => {
    const observer = installCardHeadings(document.body)
    const holder = document.createElement('div')
    holder.innerHTML = cardDialog('退出登录？')
    document.body.appendChild(holder)
    await new Promise((resolve) => setTimeout(resolve, 0))
    observer.disconnect()
    expect(document.querySelector('.n-card-header')?.getAttribute('role')).toBe('none')
    expect(document.querySelector('[role="dialog"]')?.hasAttribute('aria-labelledby')).toBe(true)
  })
})
