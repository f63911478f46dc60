import { ref } from 'vue'
import { storeToRefs } from 'pinia'
import { deleteAllAppData } from '../api/qzone'
import { appVersion } from '../platform'
import { errorText } from '../shared/errorText'
import {
  DEFAULT_PAGE_INTERVAL_MS,
  MAX_PAGE_INTERVAL_MS,
  MIN_PAGE_INTERVAL_MS,
  getPageInterval,
  resetPageInterval,
  setPageInterval,
} from '../shared/appSettings'
import { useAuthStore } from '../stores/auth'

export const PAGE_INTERVAL_STEP_MS = 500

/** The page interval as the input shows it: with a thousands separator, "4,500". */
export function formatInterval(value: number | null): string {
  return value === null ? '' : value.toLocaleString('en-US')
}

/** The input's text back to a number; separators and spaces are ignored, nothing typed is null. */
export function parseInterval(text: string): number | null {
  const cleaned = text.replace(/[,\s]/g, '')
  if (cleaned === '') return null
  const value = Number(cleaned)
  return Number.isNaN(value) ? null : value
}

/**
 * The settings page: the page interval, deleting all data and the application's version. The
 * sign-in state comes from the auth store.
 */
export function useSettingsPage() {
  const auth = useAuthStore()
  const { loggedIn, user } = storeToRefs(auth)

  const interval = ref(getPageInterval())
  const privacyOpen = ref(false)
  const deleteOpen = ref(false)
  const deleting = ref(false)
  const deleteError = ref('')
  const version = ref('')

  /** Stores a value handed over by the input (nothing when the field was emptied) and shows what was stored. */
  function changeInterval(value: number | null | undefined): void {
    interval.value = setPageInterval(value)
  }

  function stepInterval(direction: 1 | -1): void {
    changeInterval(interval.value + direction * PAGE_INTERVAL_STEP_MS)
  }

  async function loadVersion(): Promise<void> {
    try {
      version.value = await appVersion()
    } catch (reason) {
      console.warn('读取应用版本失败', reason)
      version.value = ''
    }
  }

  async function deleteAll(): Promise<void> {
    deleting.value = true
    deleteError.value = ''
    try {
      await deleteAllAppData()
      resetPageInterval()
      if (interval.value !== DEFAULT_PAGE_INTERVAL_MS) changeInterval(DEFAULT_PAGE_INTERVAL_MS)
      await auth.logout()
      deleteOpen.value = false
    } catch (reason) {
      deleteError.value = errorText(reason, { errorAsString: true })
    } finally {
      deleting.value = false
    }
  }

  function closeDelete(): void {
    if (!deleting.value) deleteOpen.value = false
  }

  return {
    loggedIn,
    user,
    interval,
    privacyOpen,
    deleteOpen,
    deleting,
    deleteError,
    version,
    minInterval: MIN_PAGE_INTERVAL_MS,
    maxInterval: MAX_PAGE_INTERVAL_MS,
    changeInterval,
    stepInterval,
    loadVersion,
    deleteAll,
    closeDelete,
    openLogin: () => auth.openLogin(),
    logout: () => auth.logout(),
  }
}
