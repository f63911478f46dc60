/** The media wall's rules that need no page. */
export const MEDIA_BATCH = 60

export function yearOptions(years: number[]): { label: string; value: number }[] {
  return [{ label: '全部年份', value: 0 }, ...years.map((year) => ({ label: `${year} 年`, value: year }))]
}

export type EndMarker = 'spinner' | 'more' | 'end' | 'none'

/** What stands below the wall: a spinner, "加载更多", "已经到底了" or nothing. */
export function endMarker(loading: boolean, held: number, total: number): EndMarker {
  if (loading) return 'spinner'
  if (held < total) return 'more'
  return held > 0 ? 'end' : 'none'
}

export function emptyLine(year: number): string {
  return year !== 0 ? `${year} 年没有归档照片或视频` : '完成动态归档后，照片和视频会显示在这里'
}
