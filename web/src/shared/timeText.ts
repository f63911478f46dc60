/** Unix seconds from the back end shown in the zh-CN locale, in local time. */

export const UNKNOWN_TIME = '时间未知'

const dateTime = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium', timeStyle: 'short' })
const mediumDate = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium' })
const monthDayTime = new Intl.DateTimeFormat('zh-CN', {
  month: 'long',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
})

function known(seconds: number | null | undefined): seconds is number {
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds !== 0
}

/** Medium date and short time ("2026年7月18日 14:05"), or "时间未知". */
export function dateTimeText(seconds: number | null | undefined): string {
  return known(seconds) ? dateTime.format(seconds * 1000) : UNKNOWN_TIME
}

/** Medium date ("2026年7月18日"), or empty. */
export function dateText(seconds: number | null | undefined): string {
  return known(seconds) ? mediumDate.format(seconds * 1000) : ''
}

/** Month, day, hour and minute ("7月18日 14:05"), or "时间未知". */
export function monthDayTimeText(seconds: number | null | undefined): string {
  return known(seconds) ? monthDayTime.format(seconds * 1000) : UNKNOWN_TIME
}

/** The local calendar year of a time. */
export function localYear(seconds: number): number {
  return new Date(seconds * 1000).getFullYear()
}
