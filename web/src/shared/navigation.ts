/** Where the shell's navigation entries lead, and which of them each bar shows. */

export interface NavigationEntry {
  label: string
  icon: string
  to: string
  /** Shown under the label in the "更多" drawer. */
  subtitle?: string
}

export const MAIN_NAVIGATION: NavigationEntry[] = [
  { label: '概览', icon: 'ri-home-5-line', to: '/' },
  { label: '归档', icon: 'ri-inbox-archive-line', to: '/archives' },
  { label: '联系人', icon: 'ri-group-line', to: '/contacts', subtitle: '查看与你互动过的联系人' },
  { label: '媒体', icon: 'ri-image-2-line', to: '/media' },
  { label: '任务', icon: 'ri-loop-right-line', to: '/tasks' },
  { label: '回收站', icon: 'ri-delete-bin-6-line', to: '/recycle-bin' },
]

export const SETTINGS_NAVIGATION: NavigationEntry = {
  label: '设置',
  icon: 'ri-settings-3-line',
  to: '/settings',
  subtitle: '归档频率、主题与数据管理',
}

const byPath = (path: string) => MAIN_NAVIGATION.find((entry) => entry.to === path)!

export const MOBILE_BAR_NAVIGATION: NavigationEntry[] = ['/', '/archives', '/media', '/tasks'].map(byPath)

export const MORE_DRAWER_NAVIGATION: NavigationEntry[] = [byPath('/contacts'), SETTINGS_NAVIGATION]

/** The "更多" button shows as active on the pages its drawer leads to. */
export function moreButtonActive(path: string): boolean {
  return MORE_DRAWER_NAVIGATION.some((entry) => entry.to === path)
}
