/**
 * The checks every page goes through in light and dark, wide and narrow: an axe-core scan for
 * serious and critical violations (and for text drawn in its own background colour, which axe
 * lists only for review), and the narrow-window layout check (no sideways scrolling, no control
 * cut off by its container).
 */
import AxeBuilder from '@axe-core/playwright'
import type { Page } from 'playwright-core'

/**
 * Foreground colours the design fixes as they are (primary, muted, retry red): contrast
 * findings on text in exactly these colours are not counted.
 */
export const FIXED_FOREGROUNDS = ['#2878ff', '#697386', '#e45858']

interface AxeNode {
  target: unknown[]
  html: string
  failureSummary?: string
  any: { id: string; data?: unknown }[]
}

interface AxeRule {
  id: string
  impact?: string | null
  help: string
  nodes: AxeNode[]
}

interface ContrastData {
  fgColor?: string
  bgColor?: string
  contrastRatio?: number
  messageKey?: string
}

function contrastData(node: AxeNode): ContrastData {
  return (node.any.find((check) => check.id === 'color-contrast')?.data ?? {}) as ContrastData
}

function fixedForeground(node: AxeNode): boolean {
  const fg = contrastData(node).fgColor?.toLowerCase()
  return fg !== undefined && FIXED_FOREGROUNDS.includes(fg)
}

function describe(rule: AxeRule, node: AxeNode): string {
  const contrast = contrastData(node)
  const colours = contrast.fgColor ? ` (${contrast.fgColor} on ${contrast.bgColor}, ${contrast.contrastRatio}:1)` : ''
  return `${rule.id} [${rule.impact ?? 'review'}] ${rule.help}${colours}: ${node.target.join(' ')} ${node.html.slice(0, 160)}`
}

/** What a scan counts against a page: serious or critical violations and 1:1 text. */
export function countedFindings(violations: AxeRule[], incomplete: AxeRule[]): string[] {
  const found: string[] = []
  for (const rule of violations) {
    if (rule.impact !== 'serious' && rule.impact !== 'critical') continue
    for (const node of rule.nodes) {
      if (rule.id === 'color-contrast' && fixedForeground(node)) continue
      found.push(describe(rule, node))
    }
  }
  for (const rule of incomplete) {
    if (rule.id !== 'color-contrast') continue
    for (const node of rule.nodes) {
      if (contrastData(node).messageKey === 'equalRatio' && !fixedForeground(node)) found.push(describe(rule, node))
    }
  }
  return found
}

/** Scans the page (or the part under `include`) and returns what counts against it, by line. */
export async function accessibilityFindings(page: Page, include?: string): Promise<string[]> {
  // @axe-core/playwright is typed against @playwright/test's Page, which playwright-core's is.
  // Only violations and "needs review" results are read: axe then lists one node of each passed
  // or inapplicable rule instead of all of them, which saves most of a scan's time.
  let builder = new AxeBuilder({ page: page as never }).options({ resultTypes: ['violations', 'incomplete'] })
  if (include) builder = builder.include(include)
  const results = await builder.analyze()
  return countedFindings(results.violations as AxeRule[], results.incomplete as AxeRule[])
}

/**
 * Layout faults of a narrow window: a document or scroll container wider than its box, and a
 * visible control inside the page area whose box its clipping container cuts off.
 */
export function layoutFaults(page: Page, area = '.page-area'): Promise<string[]> {
  return page.evaluate((areaSelector) => {
    const faults: string[] = []
    const name = (element: Element) => {
      const label = element.getAttribute('aria-label') ?? (element.textContent ?? '').trim().slice(0, 30)
      const classes = typeof element.className === 'string' ? element.className.split(/\s+/).slice(0, 2).join('.') : ''
      return `<${element.tagName.toLowerCase()}${classes ? '.' + classes : ''}> "${label}"`
    }
    const scrollers = [document.documentElement, document.body, ...document.querySelectorAll('.app-shell, .page-area')]
    for (const scroller of scrollers) {
      if (scroller.scrollWidth > scroller.clientWidth) {
        faults.push(`${name(scroller)} scrolls sideways: ${scroller.scrollWidth} > ${scroller.clientWidth}`)
      }
    }
    const root = document.querySelector(areaSelector)
    if (!root) return faults
    const controls = root.querySelectorAll('button, input, select, textarea, a[href], [role=button], .n-tag')
    for (const control of controls) {
      const box = control.getBoundingClientRect()
      if (box.width === 0 || box.height === 0) continue
      const style = getComputedStyle(control)
      if (style.visibility === 'hidden' || style.display === 'none') continue
      // A control the user cannot see (such as a native checkbox behind its drawn one) is skipped.
      if (Number(style.opacity) === 0 || (box.width <= 1 && box.height <= 1)) continue
      for (let parent = control.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
        const parentStyle = getComputedStyle(parent)
        const clipsX = parentStyle.overflowX !== 'visible'
        const clipsY = parentStyle.overflowY !== 'visible'
        if (!clipsX && !clipsY) continue
        const frame = parent.getBoundingClientRect()
        // Scroll containers hold more than they show by design; only their sideways cut counts.
        const scrollsY = parentStyle.overflowY === 'auto' || parentStyle.overflowY === 'scroll'
        const cutX = clipsX && (box.left < frame.left - 0.5 || box.right > frame.right + 0.5)
        const cutY = clipsY && !scrollsY && (box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5)
        if (cutX || cutY) {
          faults.push(
            `${name(control)} cut off by ${name(parent)}: control ${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)}, container ${Math.round(frame.left)}..${Math.round(frame.right)} x ${Math.round(frame.top)}..${Math.round(frame.bottom)}`,
          )
          break
        }
        // The shell's root is the page's scroller: what lies outside it is the window itself.
        if (parent.classList.contains('app-shell')) break
      }
    }
    return faults
  }, area)
}
