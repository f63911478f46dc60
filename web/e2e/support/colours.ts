/**
 * Contrast of computed colours, as the accessibility guidelines define it: relative luminance of
 * sRGB colours and the ratio of the lighter to the darker plus 0.05.
 */

/** The red, green, blue and alpha of a computed "rgb(...)" or "rgba(...)" colour. */
export function channels(colour: string): [number, number, number, number] {
  const match = /^rgba?\(([^)]*)\)$/.exec(colour.trim())
  if (!match) throw new Error(`not a computed sRGB colour: ${colour}`)
  const [r, g, b, a = 1] = match[1]
    .split(/[\s,/]+/)
    .filter(Boolean)
    .map(Number)
  return [r, g, b, a]
}

export function isTransparent(colour: string): boolean {
  return channels(colour)[3] === 0
}

function luminance(colour: string): number {
  const [r, g, b] = channels(colour)
    .slice(0, 3)
    .map((value) => {
      const c = value / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function contrast(foreground: string, background: string): number {
  const [lighter, darker] = [luminance(foreground), luminance(background)].sort((x, y) => y - x)
  return (lighter + 0.05) / (darker + 0.05)
}
