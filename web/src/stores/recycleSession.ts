import { defineStore } from 'pinia'
import { ref } from 'vue'

/**
 * The independent-password signature of the album recycle bin and whose it is. Memory only:
 * every start of the application needs a new check.
 */
export const useRecycleSessionStore = defineStore('recycle-session', () => {
  const pwd2sig = ref('')
  const ownerUin = ref('')

  function setVerified(signature: string, uin: string): void {
    pwd2sig.value = signature
    ownerUin.value = uin
  }

  function clear(): void {
    pwd2sig.value = ''
    ownerUin.value = ''
  }

  return { pwd2sig, ownerUin, setVerified, clear }
})
