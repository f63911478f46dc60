import { ref, type Ref } from 'vue'
import { exportArchivedHtml } from '../api/qzone'
import type { ArchiveCategory } from '../api/types'
import { exportFileName } from '../domain/archiveRules'
import { saveDialog, writeFile } from '../platform'
import { errorText } from '../shared/errorText'

/** Exporting the category, or the chosen dynamics of it, as one HTML file the user places. */
export function useArchiveExport(category: Ref<ArchiveCategory>, selection: Ref<number[]>, errorLine: Ref<string>) {
  const exporting = ref(false)

  async function exportHtml(selectedOnly: boolean): Promise<void> {
    if (exporting.value || (selectedOnly && selection.value.length === 0)) return
    exporting.value = true
    errorLine.value = ''
    try {
      const word = category.value
      const html = await exportArchivedHtml(word, selectedOnly ? [...selection.value] : undefined)
      const path = await saveDialog({
        defaultPath: exportFileName(word),
        filters: [{ name: 'HTML 网页', extensions: ['html'] }],
      })
      if (!path) return
      await writeFile(path, new TextEncoder().encode(html))
    } catch (reason) {
      errorLine.value = `导出失败：${errorText(reason)}`
    } finally {
      exporting.value = false
    }
  }

  return { exporting, exportHtml }
}
