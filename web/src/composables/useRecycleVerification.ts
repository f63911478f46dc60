import { computed, getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'
import { storeToRefs } from 'pinia'
import { checkRecyclePassword, closeRecyclePasswordWindow, openRecyclePasswordWindow } from '../api/qzone'
import { errorText } from '../shared/errorText'
import { useAuthStore } from '../stores/auth'
import { useRecycleSessionStore } from '../stores/recycleSession'
import { RECYCLE_FAILURE_TEXT } from './useRecycleListing'

export const PASSWORD_CHECK_INTERVAL_MS = 1200

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * The independent-password check in its own window, and the signature it yields, kept for the
 * signed-in user. `verifiedRead` reads the recycle bin once a signature is there. When the scope
 * ends, a check under way stops and its window closes.
 */
export function useRecycleVerification(error: Ref<string>, verifiedRead: () => Promise<void>) {
  const auth = useAuthStore()
  const session = useRecycleSessionStore()
  const { loggedIn, user } = storeToRefs(auth)
  const { pwd2sig } = storeToRefs(session)

  const verifying = ref(false)
  let generation = 0

  const verified = computed(() => pwd2sig.value !== '')

  function signedInUin(): string {
    return user.value?.uin ?? ''
  }

  async function verifyPassword(): Promise<void> {
    if (!loggedIn.value) {
      void auth.openLogin()
      return
    }
    const run = ++generation
    const current = () => run === generation && verifying.value
    verifying.value = true
    error.value = ''
    try {
      await openRecyclePasswordWindow()
      while (current()) {
        const signature = await checkRecyclePassword()
        if (!current()) return
        if (typeof signature === 'string' && signature !== '') {
          session.setVerified(signature, signedInUin())
          verifying.value = false
          await closeRecyclePasswordWindow()
          await verifiedRead()
          return
        }
        await sleep(PASSWORD_CHECK_INTERVAL_MS)
      }
    } catch (reason) {
      if (run !== generation) return
      error.value = errorText(reason, RECYCLE_FAILURE_TEXT)
      verifying.value = false
    }
  }

  /** Takes up a signature kept from an earlier visit: read with it when it is the same user's, else forget it. */
  function resume(): void {
    if (pwd2sig.value === '') return
    if (session.ownerUin === signedInUin()) void verifiedRead()
    else session.clear()
  }

  function stop(): void {
    generation += 1
    verifying.value = false
    closeRecyclePasswordWindow().catch(() => undefined)
  }

  if (getCurrentScope()) onScopeDispose(stop)

  return { loggedIn, verified, verifying, verifyPassword, resume, forget: () => session.clear() }
}
