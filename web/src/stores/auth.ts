import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import {
  checkWebLogin,
  getLoginStatus,
  logoutQzone,
  openWebLogin,
  pollQrLogin,
  startQrLogin,
  syncCookiesToWebview,
} from '../api/qzone'
import type { LoginStatus, LoginStatusWord } from '../api/types'
import { errorText } from '../shared/errorText'
import { fetchUserProfile, type UserProfile } from '../shared/userProfile'
import { useRecycleSessionStore } from './recycleSession'

export const QR_POLL_INTERVAL_MS = 1800
export const WEB_LOGIN_POLL_INTERVAL_MS = 2000
export const CLOSE_AFTER_SUCCESS_MS = 700
export const SIGNED_OUT_HINT = '使用手机 QQ 扫码登录'

const NO_CREDENTIALS_QR = '后端未返回完整的登录凭证'
const NO_CREDENTIALS_WEB = '后端未返回登录凭证'

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/**
 * What the page knows of the sign-in. Each flow runs under a generation: starting a flow,
 * closing the dialog, signing out and the end of a successful flow take a new one, and a flow
 * whose generation is no longer current stops at its next check without touching the store.
 */
export const useAuthStore = defineStore('auth', () => {
  const dialogVisible = ref(false)
  const loading = ref(false)
  const qrImage = ref('')
  const status = ref<LoginStatusWord>('loggedOut')
  const message = ref(SIGNED_OUT_HINT)
  const user = ref<UserProfile | null>(null)
  const webLoginMode = ref(false)
  let generation = 0

  const loggedIn = computed(() => status.value === 'success' && user.value !== null)

  function nextGeneration(): number {
    generation += 1
    return generation
  }

  function isCurrent(flow: number): boolean {
    return flow === generation
  }

  function showAnswer(answer: LoginStatus): void {
    status.value = answer.status
    message.value = answer.message
  }

  async function restoreSession(): Promise<void> {
    // A sign-in flow or a sign-out started meanwhile makes this answer stale.
    const flow = generation
    try {
      const answer = await getLoginStatus()
      if (!isCurrent(flow)) return
      showAnswer(answer)
      if (answer.status === 'success' && answer.auth) {
        const profile = await fetchUserProfile(answer.auth)
        if (!isCurrent(flow)) return
        user.value = profile
      }
    } catch {
      if (isCurrent(flow)) status.value = 'loggedOut'
    }
  }

  async function openLogin(): Promise<void> {
    dialogVisible.value = true
    if (!loggedIn.value) await refreshQrCode()
  }

  function closeLogin(): void {
    dialogVisible.value = false
    nextGeneration()
  }

  async function finishSignIn(answer: LoginStatus, missingCredentials: string): Promise<void> {
    if (!answer.auth) throw missingCredentials
    user.value = await fetchUserProfile(answer.auth)
    syncCookiesToWebview().catch(() => undefined)
    await sleep(CLOSE_AFTER_SUCCESS_MS)
    dialogVisible.value = false
    webLoginMode.value = false
    nextGeneration()
  }

  async function refreshQrCode(): Promise<void> {
    const flow = nextGeneration()
    let succeeded = false
    loading.value = true
    webLoginMode.value = false
    qrImage.value = ''
    status.value = 'waiting'
    message.value = '正在获取登录二维码…'
    try {
      const start = await startQrLogin()
      if (!isCurrent(flow)) return
      qrImage.value = start.qrImage
      message.value = '请使用手机 QQ 扫描二维码'
      loading.value = false
      while (isCurrent(flow) && dialogVisible.value) {
        await sleep(QR_POLL_INTERVAL_MS)
        if (!isCurrent(flow) || !dialogVisible.value) return
        const answer = await pollQrLogin()
        if (!isCurrent(flow)) return
        showAnswer(answer)
        if (answer.status === 'success') {
          succeeded = true
          if (answer.auth) message.value = '正在获取用户资料…'
          await finishSignIn(answer, NO_CREDENTIALS_QR)
          return
        }
        if (answer.status === 'expired' || answer.status === 'error') return
      }
    } catch (reason) {
      if (!succeeded && !isCurrent(flow)) return
      status.value = 'error'
      message.value = errorText(reason, { fallback: '登录服务暂时不可用' })
    } finally {
      if (isCurrent(flow)) loading.value = false
    }
  }

  async function startWebLogin(): Promise<void> {
    const flow = nextGeneration()
    let succeeded = false
    const stillWanted = () => isCurrent(flow) && dialogVisible.value && webLoginMode.value
    loading.value = true
    webLoginMode.value = true
    qrImage.value = ''
    status.value = 'webLoginOpened'
    message.value = '正在打开登录窗口…'
    try {
      const opened = await openWebLogin()
      if (!isCurrent(flow)) return
      showAnswer(opened)
      loading.value = false
      while (stillWanted()) {
        await sleep(WEB_LOGIN_POLL_INTERVAL_MS)
        if (!stillWanted()) return
        const answer = await checkWebLogin()
        if (!isCurrent(flow)) return
        showAnswer(answer)
        if (answer.status === 'success') {
          succeeded = true
          await finishSignIn(answer, NO_CREDENTIALS_WEB)
          return
        }
        if (answer.status === 'webLoginCancelled') {
          webLoginMode.value = false
          return
        }
        if (answer.status === 'error') return
      }
    } catch (reason) {
      if (!succeeded && !isCurrent(flow)) return
      status.value = 'error'
      message.value = errorText(reason, { fallback: '网页登录服务暂时不可用' })
    } finally {
      if (isCurrent(flow)) loading.value = false
    }
  }

  function cancelWebLogin(): void {
    nextGeneration()
    webLoginMode.value = false
    status.value = 'loggedOut'
    message.value = SIGNED_OUT_HINT
    loading.value = false
  }

  async function logout(): Promise<void> {
    nextGeneration()
    loading.value = true
    dialogVisible.value = false
    let failure: unknown
    let failed = false
    try {
      await logoutQzone()
    } catch (reason) {
      failure = reason
      failed = true
    }
    useRecycleSessionStore().clear()
    user.value = null
    qrImage.value = ''
    status.value = 'loggedOut'
    message.value = '尚未登录'
    loading.value = false
    if (failed) throw failure
  }

  return {
    dialogVisible,
    loading,
    qrImage,
    status,
    message,
    user,
    webLoginMode,
    loggedIn,
    restoreSession,
    openLogin,
    closeLogin,
    refreshQrCode,
    startWebLogin,
    cancelWebLogin,
    logout,
  }
})
