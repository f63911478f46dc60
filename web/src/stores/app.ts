import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

/** Theme and sidebar of the shell; memory only, so every start is light with a narrow sidebar. */
export const useAppStore = defineStore('app', () => {
  const darkMode = ref(false)
  const sidebarCollapsed = ref(true)
  const themeIcon = computed(() => (darkMode.value ? 'ri-sun-line' : 'ri-moon-line'))

  function toggleTheme(): void {
    darkMode.value = !darkMode.value
  }

  function toggleSidebar(): void {
    sidebarCollapsed.value = !sidebarCollapsed.value
  }

  return { darkMode, sidebarCollapsed, themeIcon, toggleTheme, toggleSidebar }
})
