/** Qzone's inline markup in a text: mentions and emoticon codes. */

export type QzoneTextSegment =
  { type: 'text'; value: string } | { type: 'mention'; value: string; uin: string } | { type: 'emoji'; value: string }

export const EMPTY_TEXT = '该动态没有文字内容'

const MARKUP = /@\{uin:([^,}]+),nick:([^,}]+)(?:,[^}]*)?\}|\[em\](e\d+)\[\/em\]/g
const LEADING_COLON = /^[：:]\s*/

export function parseQzoneText(value?: string | null): QzoneTextSegment[] {
  const text = (value ?? '').replace(LEADING_COLON, '')
  const segments: QzoneTextSegment[] = []
  let last = 0
  for (const match of text.matchAll(MARKUP)) {
    const start = match.index ?? 0
    if (start > last) segments.push({ type: 'text', value: text.slice(last, start) })
    if (match[3] !== undefined) segments.push({ type: 'emoji', value: match[3] })
    else segments.push({ type: 'mention', value: `@${match[2]}`, uin: match[1] })
    last = start + match[0].length
  }
  if (last < text.length) segments.push({ type: 'text', value: text.slice(last) })
  if (segments.length === 0) segments.push({ type: 'text', value: EMPTY_TEXT })
  return segments
}

export type EmoticonFormat = 'gif' | 'png' | 'missing'

/**
 * The format to try next for an emoticon code after one of its images failed in `failed`: a
 * ".gif" that fails switches the code to ".png", a ".png" that fails marks it missing. A late
 * failure of a format the code has already left changes nothing.
 */
export function nextEmoticonFormat(current: EmoticonFormat, failed: 'gif' | 'png'): EmoticonFormat {
  if (current !== failed) return current
  return failed === 'gif' ? 'png' : 'missing'
}
