import { defineStore } from 'pinia'
import { ref } from 'vue'
import { getArchiveProgress, type ArchiveProgress } from '../api/archive'

export const useArchiveStore = defineStore('archive', () => {
  const progress = ref<ArchiveProgress | null>(null)
  const error = ref<string | null>(null)
  const loading = ref(false)

  async function refreshProgress(): Promise<void> {
    loading.value = true
    try {
      progress.value = await getArchiveProgress()
      error.value = null
    } catch (reason) {
      error.value = typeof reason === 'string' ? reason : String(reason)
    } finally {
      loading.value = false
    }
  }

  return { progress, error, loading, refreshProgress }
})
