/**
 * The component library draws a card's header (the title of every card dialog) as a heading
 * inside a heading, neither with a level, and leaves a card dialog without a name unless it is
 * given one. Here the outer box of the header stops being a heading, the title becomes a
 * level-2 heading, and a card dialog without a name is named by its title.
 */

let titles = 0

/** Completes the card headers and card dialogs in `root` and below it. */
export function completeCardHeadings(root: Element): void {
  const within = (selector: string) => [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)]
  for (const header of within('.n-card-header[role="heading"]')) header.setAttribute('role', 'none')
  for (const title of within('.n-card-header__main[role="heading"]:not([aria-level])'))
    title.setAttribute('aria-level', '2')
  for (const dialog of within('.n-card[role="dialog"]:not([aria-label]):not([aria-labelledby])')) {
    const title = dialog.querySelector('.n-card-header__main')
    if (!title) continue
    if (!title.id) title.id = `card-title-${++titles}`
    dialog.setAttribute('aria-labelledby', title.id)
  }
}

/** Completes what is in the document now and every card added to it later. */
export function installCardHeadings(root: Element = document.body): MutationObserver {
  completeCardHeadings(root)
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node instanceof Element) completeCardHeadings(node)
    }
  })
  observer.observe(root, { childList: true, subtree: true })
  return observer
}
