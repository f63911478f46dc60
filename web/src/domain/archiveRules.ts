/** The archive page's rules that need no page: categories, search, selection, paging, names. */
import type {
  ArchiveCategory,
  ArchivedComment,
  ArchivedCommentReply,
  ArchivedDynamic,
  ArchivedLike,
} from '../api/types'

export interface CategoryTab {
  word: ArchiveCategory
  label: string
  icon: string
  hint: string
}

export const CATEGORIES: CategoryTab[] = [
  { word: 'self', label: '本人动态', icon: 'ri-user-3-line', hint: '由当前账号发布' },
  { word: 'other', label: '其他动态', icon: 'ri-group-line', hint: '好友及其他用户' },
  { word: 'guestbook', label: '留言', icon: 'ri-mail-line', hint: '空间留言板内容' },
]

export const PAGE_SIZES = [10, 20, 30, 50]
export const DEFAULT_PAGE_SIZE = 20
export const LIKERS_SHOWN = 10
export const COMMENTS_SHOWN = 3

export function categoryLabel(word: ArchiveCategory): string {
  return CATEGORIES.find((tab) => tab.word === word)?.label ?? word
}

/** The dynamics of the page shown whose text, author name or author uin contains the search. */
export function filterDynamics(list: ArchivedDynamic[], search: string): ArchivedDynamic[] {
  const needle = search.trim().toLowerCase()
  if (needle === '') return list
  return list.filter((dynamic) =>
    [dynamic.content, dynamic.authorName, dynamic.authorUin].some((field) =>
      (field ?? '').toLowerCase().includes(needle),
    ),
  )
}

export function everySelected(filtered: ArchivedDynamic[], selection: number[]): boolean {
  return filtered.length > 0 && filtered.every((dynamic) => selection.includes(dynamic.id))
}

/**
 * "全选" / "取消全选": the filtered ids leave the selection when all of them are in it, else the
 * missing ones are appended. Ids the search hides are never touched.
 */
export function toggleAll(filtered: ArchivedDynamic[], selection: number[]): number[] {
  if (everySelected(filtered, selection)) {
    const leaving = new Set(filtered.map((dynamic) => dynamic.id))
    return selection.filter((id) => !leaving.has(id))
  }
  const next = [...selection]
  for (const dynamic of filtered) if (!next.includes(dynamic.id)) next.push(dynamic.id)
  return next
}

/** The first row of the last page, for a page that lies past the end; null when it does not. */
export function pastEndFirstRow(listLength: number, firstRow: number, total: number, pageSize: number): number | null {
  if (listLength !== 0 || firstRow <= 0 || total <= 0) return null
  return Math.max(0, Math.floor((total - 1) / pageSize) * pageSize)
}

/** The first row of the page that holds the current first row under another page size. */
export function firstRowForPageSize(firstRow: number, pageSize: number): number {
  return Math.floor(firstRow / pageSize) * pageSize
}

/** "Tessaloom-" + label + "-" + today's UTC date + ".html". */
export function exportFileName(category: ArchiveCategory, now: Date = new Date()): string {
  return `Tessaloom-${categoryLabel(category)}-${now.toISOString().slice(0, 10)}.html`
}

export function likerName(like: ArchivedLike): string {
  return like.nickname || like.uin || 'QQ用户'
}

export interface LikerLine {
  names: string
  /** "等 N 人赞了" expands; otherwise " 赞了" follows the names. */
  collapsed: boolean
  /** "收起" follows the names. */
  collapsible: boolean
}

export function likerLine(likes: ArchivedLike[], expanded: boolean): LikerLine {
  const many = likes.length > LIKERS_SHOWN
  const shown = many && !expanded ? likes.slice(0, LIKERS_SHOWN) : likes
  return { names: shown.map(likerName).join('、'), collapsed: many && !expanded, collapsible: many && expanded }
}

export function visibleComments(comments: ArchivedComment[], expanded: boolean): ArchivedComment[] {
  return expanded ? comments : comments.slice(0, COMMENTS_SHOWN)
}

export function commenterName(person: { nickname: string | null; uin: string | null }): string {
  return person.nickname || person.uin || 'QQ 用户'
}

/** Whom a reply answers: its own target, else the comment's author, else "QQ 用户". */
export function replyTargetName(reply: ArchivedCommentReply, comment: ArchivedComment): string {
  return reply.replyToNickname || reply.replyToUin || comment.nickname || comment.uin || 'QQ 用户'
}

/** The page links around the current page (1-based), at most five. */
export function pageLinks(firstRow: number, pageSize: number, total: number): number[] {
  const pages = Math.max(1, Math.ceil(total / pageSize))
  const current = Math.floor(firstRow / pageSize) + 1
  const start = Math.max(1, Math.min(current - 2, pages - 4))
  const end = Math.min(pages, start + 4)
  return Array.from({ length: end - start + 1 }, (_, index) => start + index)
}

/** "{first} - {last} / 共 {totalRecords} 条" with the 1-based rows shown. */
export function pageReport(firstRow: number, pageSize: number, total: number): string {
  const first = total === 0 ? 0 : firstRow + 1
  const last = Math.min(total, firstRow + pageSize)
  return `${first} - ${last} / 共 ${total} 条`
}
