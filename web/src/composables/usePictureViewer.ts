import { computed, ref } from 'vue'
import { saveDialog, writeFile } from '../platform'
import { errorText } from '../shared/errorText'
import {
  BUTTON_STEP,
  LONG_PRESS_MS,
  LONG_PRESS_SLOP_PX,
  WHEEL_IN,
  WHEEL_OUT,
  clampScale,
  distance,
  pictureFileName,
} from '../shared/pictureViewer'

interface Point {
  x: number
  y: number
}

/** What the viewer reads of a pointer event. */
export interface ViewerPointer {
  pointerId: number
  pointerType: string
  clientX: number
  clientY: number
}

/**
 * The picture viewer's state: the picture and its proposed file name, zoom and pan by wheel,
 * buttons, double-click and two fingers, the long press that opens the save sheet, and saving.
 * `errorLine` receives save failures ('' empties the line).
 */
export function usePictureViewer(errorLine: (text: string) => void) {
  const visible = ref(false)
  const picture = ref('')
  const fileName = ref('')
  const scale = ref(1)
  const offset = ref<Point>({ x: 0, y: 0 })
  const saving = ref(false)
  const sheetVisible = ref(false)
  const pointers = new Map<number, Point>()
  let dragStart: { pointer: Point; offset: Point } | null = null
  let pinchStart: { distance: number; scale: number } | null = null
  let longPressTimer: ReturnType<typeof setTimeout> | null = null

  const percent = computed(() => `${Math.round(scale.value * 100)}%`)

  function reset(): void {
    scale.value = 1
    offset.value = { x: 0, y: 0 }
  }

  function zoomTo(value: number): void {
    scale.value = clampScale(value)
    if (scale.value <= 1) offset.value = { x: 0, y: 0 }
  }

  function cancelLongPress(): void {
    if (longPressTimer !== null) clearTimeout(longPressTimer)
    longPressTimer = null
  }

  /** Shows a picture: its shown address, its Qzone address, the dynamic's cell id, its 0-based position. */
  function open(shownAddress: string, qzoneAddress: string, cellId: string, position: number): void {
    picture.value = shownAddress
    fileName.value = pictureFileName(cellId, position, qzoneAddress)
    reset()
    visible.value = true
  }

  function close(): void {
    cancelLongPress()
    visible.value = false
    sheetVisible.value = false
    pointers.clear()
    dragStart = null
    pinchStart = null
    reset()
  }

  function wheel(deltaY: number): void {
    zoomTo(deltaY < 0 ? scale.value * WHEEL_IN : scale.value * WHEEL_OUT)
  }

  const zoomIn = () => zoomTo(scale.value * BUTTON_STEP)
  const zoomOut = () => zoomTo(scale.value / BUTTON_STEP)

  function doubleClick(): void {
    if (scale.value > 1) reset()
    else zoomTo(2)
  }

  function firstTwo(): [Point, Point] | null {
    const points = [...pointers.values()]
    return points.length >= 2 ? [points[0], points[1]] : null
  }

  function pointerDown(event: ViewerPointer): void {
    const position = { x: event.clientX, y: event.clientY }
    pointers.set(event.pointerId, position)
    dragStart = { pointer: position, offset: { ...offset.value } }
    const pair = firstTwo()
    if (pointers.size === 2 && pair) {
      pinchStart = { distance: distance(pair[0], pair[1]), scale: scale.value }
      cancelLongPress()
    } else if (event.pointerType !== 'mouse') {
      cancelLongPress()
      longPressTimer = setTimeout(() => {
        longPressTimer = null
        sheetVisible.value = true
        if (typeof navigator !== 'undefined') navigator.vibrate?.(25)
      }, LONG_PRESS_MS)
    }
  }

  function pointerMove(event: ViewerPointer): void {
    const last = pointers.get(event.pointerId)
    if (!last) return
    const position = { x: event.clientX, y: event.clientY }
    if (distance(position, last) > LONG_PRESS_SLOP_PX) cancelLongPress()
    pointers.set(event.pointerId, position)
    const pair = firstTwo()
    if (pair && pinchStart && pinchStart.distance !== 0) {
      zoomTo(pinchStart.scale * (distance(pair[0], pair[1]) / pinchStart.distance))
    } else if (scale.value > 1 && dragStart) {
      offset.value = {
        x: dragStart.offset.x + position.x - dragStart.pointer.x,
        y: dragStart.offset.y + position.y - dragStart.pointer.y,
      }
    }
  }

  function pointerEnd(event: Pick<ViewerPointer, 'pointerId'>): void {
    cancelLongPress()
    pointers.delete(event.pointerId)
    if (pointers.size < 2) pinchStart = null
    if (pointers.size === 0) dragStart = null
  }

  async function save(): Promise<void> {
    if (!picture.value || saving.value) return
    saving.value = true
    errorLine('')
    try {
      const extension = fileName.value.slice(fileName.value.lastIndexOf('.') + 1)
      const path = await saveDialog({
        defaultPath: fileName.value,
        filters: [{ name: '图片', extensions: [extension, 'jpg', 'png', 'webp'] }],
      })
      if (!path) return
      const response = await fetch(picture.value)
      await writeFile(path, new Uint8Array(await response.arrayBuffer()))
    } catch (reason) {
      errorLine(`保存图片失败：${errorText(reason)}`)
    } finally {
      saving.value = false
    }
  }

  return {
    visible,
    picture,
    fileName,
    scale,
    offset,
    saving,
    sheetVisible,
    percent,
    open,
    close,
    reset,
    zoomTo,
    zoomIn,
    zoomOut,
    wheel,
    doubleClick,
    pointerDown,
    pointerMove,
    pointerEnd,
    cancelLongPress,
    save,
  }
}
