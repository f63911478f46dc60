import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const saveDialog = vi.fn()
const writeFile = vi.fn()
vi.mock('../platform', () => ({
  saveDialog: (...args: unknown[]) => saveDialog(...args),
  writeFile: (...args: unknown[]) => writeFile(...args),
}))

const { usePictureViewer } = await import('./usePictureViewer')

const errorLine = vi.fn()

function opened() {
  const viewer = usePictureViewer(errorLine)
  viewer.open('blob:shown', 'https://a.qpic.cn/x/PIC.PNG?w=1', 'cell:1', 0)
  return viewer
}

const finger = (pointerId: number, clientX: number, clientY = 0) => ({
  pointerId,
  pointerType: 'touch',
  clientX,
  clientY,
})
const mouse = (clientX: number, clientY = 0) => ({ pointerId: 1, pointerType: 'mouse', clientX, clientY })

beforeEach(() => {
  vi.useFakeTimers()
  errorLine.mockReset()
  saveDialog.mockReset()
  writeFile.mockReset()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('zoom', () => {
  it('keeps wheel steps within 0.5 and 5', () => {
    const viewer = opened()
    for (let i = 0; i < 30; i += 1) viewer.wheel(-100)
    expect(viewer.scale.value).toBe(5)
    for (let i = 0; i < 30; i += 1) viewer.wheel(100)
    expect(viewer.scale.value).toBe(0.5)
    expect(viewer.percent.value).toBe('50%')
  })

  it('centres the picture again when zoomed out to 1 or less', () => {
    const viewer = opened()
    viewer.zoomTo(2)
    viewer.pointerDown(mouse(100, 100))
    viewer.pointerMove(mouse(130, 90))
    expect(viewer.offset.value).toEqual({ x: 30, y: -10 })
    viewer.pointerEnd(mouse(130, 90))
    viewer.zoomOut()
    expect(viewer.scale.value).toBe(1.6)
    expect(viewer.offset.value).toEqual({ x: 30, y: -10 })
    viewer.zoomTo(1)
    expect(viewer.offset.value).toEqual({ x: 0, y: 0 })
  })

  it('double-click zooms to 2 and back to 1', () => {
    const viewer = opened()
    viewer.doubleClick()
    expect(viewer.scale.value).toBe(2)
    viewer.doubleClick()
    expect(viewer.scale.value).toBe(1)
  })

  it('pans only while zoomed in', () => {
    const viewer = opened()
    viewer.pointerDown(mouse(0))
    viewer.pointerMove(mouse(50))
    expect(viewer.offset.value).toEqual({ x: 0, y: 0 })
  })

  it('pinches relative to the scale when the second finger went down, then pans with one finger', () => {
    const viewer = opened()
    viewer.zoomTo(1.5)
    viewer.pointerDown(finger(1, 0))
    viewer.pointerDown(finger(2, 100))
    viewer.pointerMove(finger(2, 200))
    expect(viewer.scale.value).toBe(3)
    viewer.pointerEnd(finger(2, 200))
    // The drag starts where the last finger went down.
    viewer.pointerMove(finger(1, 40))
    expect(viewer.offset.value).toEqual({ x: -60, y: 0 })
    expect(viewer.scale.value).toBe(3)
  })

  it('does not pan with the remaining finger once pinched back to 1', () => {
    const viewer = opened()
    viewer.pointerDown(finger(1, 0))
    viewer.pointerDown(finger(2, 100))
    viewer.pointerMove(finger(2, 60))
    expect(viewer.scale.value).toBeCloseTo(0.6)
    viewer.pointerEnd(finger(2, 60))
    viewer.pointerMove(finger(1, 40))
    expect(viewer.offset.value).toEqual({ x: 0, y: 0 })
  })
})

describe('long press', () => {
  it('opens the save sheet after 550 ms of a still finger', () => {
    const viewer = opened()
    viewer.pointerDown(finger(1, 10))
    vi.advanceTimersByTime(549)
    expect(viewer.sheetVisible.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(viewer.sheetVisible.value).toBe(true)
  })

  it('never opens it for a mouse', () => {
    const viewer = opened()
    viewer.pointerDown(mouse(10))
    vi.advanceTimersByTime(2000)
    expect(viewer.sheetVisible.value).toBe(false)
  })

  it.each([
    [7, true],
    [8, false],
  ])('a finger that moves %i px still opens it: %s', (moved, opens) => {
    const viewer = opened()
    viewer.pointerDown(finger(1, 10))
    viewer.pointerMove(finger(1, 10 + moved))
    vi.advanceTimersByTime(550)
    expect(viewer.sheetVisible.value).toBe(opens)
  })

  it('is cancelled by a second finger and by lifting', () => {
    const viewer = opened()
    viewer.pointerDown(finger(1, 10))
    viewer.pointerDown(finger(2, 60))
    vi.advanceTimersByTime(600)
    expect(viewer.sheetVisible.value).toBe(false)
    viewer.pointerEnd(finger(2, 60))
    viewer.pointerEnd(finger(1, 10))
    viewer.pointerDown(finger(3, 10))
    viewer.pointerEnd(finger(3, 10))
    vi.advanceTimersByTime(600)
    expect(viewer.sheetVisible.value).toBe(false)
  })
})

describe('saving', () => {
  it('proposes the file name and writes the shown bytes to the chosen path', async () => {
    vi.useRealTimers()
    const bytes = new Uint8Array([9, 8, 7])
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(bytes)),
    )
    saveDialog.mockResolvedValue('/home/u/a.png')
    const viewer = opened()
    await viewer.save()
    expect(saveDialog).toHaveBeenCalledWith({
      defaultPath: 'qzone-cell_1-1.png',
      filters: [{ name: '图片', extensions: ['png', 'jpg', 'png', 'webp'] }],
    })
    expect(fetch).toHaveBeenCalledWith('blob:shown')
    expect(writeFile).toHaveBeenCalledWith('/home/u/a.png', bytes)
    expect(errorLine.mock.calls).toEqual([['']])
    expect(viewer.visible.value).toBe(true)
    expect(viewer.saving.value).toBe(false)
  })

  it('stops silently when the dialog is cancelled', async () => {
    saveDialog.mockResolvedValue(null)
    const viewer = opened()
    await viewer.save()
    expect(writeFile).not.toHaveBeenCalled()
    expect(errorLine.mock.calls).toEqual([['']])
  })

  it('reports a failure on the error line', async () => {
    saveDialog.mockResolvedValue('/x.png')
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(new Uint8Array([1]))),
    )
    writeFile.mockRejectedValue('只能写入在保存对话框中选择的路径')
    const viewer = opened()
    await viewer.save()
    expect(errorLine).toHaveBeenLastCalledWith('保存图片失败：只能写入在保存对话框中选择的路径')
    expect(viewer.saving.value).toBe(false)
  })

  it('closing hides the sheet and resets the zoom', () => {
    const viewer = opened()
    viewer.zoomTo(3)
    viewer.pointerDown(finger(1, 0))
    vi.advanceTimersByTime(550)
    viewer.close()
    expect(viewer.visible.value).toBe(false)
    expect(viewer.sheetVisible.value).toBe(false)
    expect(viewer.scale.value).toBe(1)
  })
})
