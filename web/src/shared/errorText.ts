/** How `errorText` reads what is not a plain string. */
export interface ErrorTextOptions {
  /** A thrown Error in its standard text form ("Error: " and the message), not its message alone. */
  errorAsString?: boolean
  /** An object carrying a string `message` (the desktop handler's reply errors) reads as that message. */
  objectMessage?: boolean
  /** The text of anything that is neither a string nor an Error, in place of its String() form. */
  fallback?: string
}

/**
 * The plain text of a failure. A command's rejection is the back end's text and stays as it is;
 * an Error reads as its message unless the options say otherwise.
 */
export function errorText(reason: unknown, options: ErrorTextOptions = {}): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return options.errorAsString ? String(reason) : reason.message
  if (options.objectMessage && reason && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message
    if (typeof message === 'string') return message
  }
  return options.fallback ?? String(reason)
}
