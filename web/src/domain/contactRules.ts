/** The contacts page's search and orders; the received list itself is never reordered. */
import type { InteractorSummary } from '../api/types'

export type ContactOrder = 'total' | 'likes' | 'comments' | 'lastAt'

export const CONTACT_ORDERS: { label: string; value: ContactOrder }[] = [
  { label: '互动最多', value: 'total' },
  { label: '点赞最多', value: 'likes' },
  { label: '评论最多', value: 'comments' },
  { label: '最近互动', value: 'lastAt' },
]

// Each order descending; ties fall to the next key, then to the back end's order (a stable sort).
const SORT_KEYS: Record<ContactOrder, (keyof InteractorSummary)[]> = {
  total: ['total'],
  likes: ['likes', 'total'],
  comments: ['comments', 'total'],
  lastAt: ['lastAt'],
}

export function shownContacts(
  interactors: InteractorSummary[],
  search: string,
  order: ContactOrder,
): InteractorSummary[] {
  const needle = search.trim().toLowerCase()
  const kept =
    needle === ''
      ? [...interactors]
      : interactors.filter((person) => person.nickname.toLowerCase().includes(needle) || person.uin.includes(needle))
  const keys = SORT_KEYS[order]
  return kept.sort((a, b) => {
    for (const key of keys) {
      const difference = (b[key] as number) - (a[key] as number)
      if (difference !== 0) return difference
    }
    return 0
  })
}

/** "QQ " + uin under the name, only when the nickname is there and differs from the uin. */
export function showsUinLine(person: InteractorSummary): boolean {
  return person.nickname !== '' && person.nickname !== person.uin
}
