import type { LoginStatusWord } from '../api/types'

/** Colour of the dot before the sign-in dialog's status line. */
export function statusDotColor(status: LoginStatusWord): string {
  switch (status) {
    case 'scanned':
    case 'success':
      return '#21a66b'
    case 'expired':
    case 'error':
    case 'webLoginCancelled':
      return '#e45858'
    case 'webLoginOpened':
    case 'webLoginWaiting':
      return '#f0a020'
    default:
      return '#2878ff'
  }
}
