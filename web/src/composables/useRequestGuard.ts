/**
 * Tokens for requests of which only the latest counts. A page takes a token when it starts a
 * request and drops the answer when a newer request, or a change that makes it pointless (a
 * sign-out, another category), has taken one since.
 */
export interface RequestGuard {
  /** A new token; every earlier one stops being current. */
  begin(): number
  isCurrent(token: number): boolean
  /** Makes every token handed out so far stale. */
  invalidate(): void
}

export function useRequestGuard(): RequestGuard {
  let latest = 0
  return {
    begin: () => ++latest,
    isCurrent: (token) => token === latest,
    invalidate: () => {
      latest += 1
    },
  }
}
