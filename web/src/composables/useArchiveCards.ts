import { nextTick, reactive } from 'vue'
import { loadArchivedVideo } from '../api/qzone'
import type { ArchivedDynamic } from '../api/types'
import { convertFileSrc } from '../platform'
import { errorText } from '../shared/errorText'

export interface VideoState {
  address: string
  loading: boolean
  error: string
}

/** What each archive card holds open: its comments and likers unfolded, and its video's playback. */
export function useArchiveCards() {
  const expandedComments = reactive(new Set<number>())
  const expandedLikers = reactive(new Set<number>())
  const videos = reactive(new Map<number, VideoState>())

  async function playVideo(dynamic: ArchivedDynamic): Promise<void> {
    if (!dynamic.videoUrl || videos.get(dynamic.id)?.loading) return
    const id = dynamic.id
    videos.set(id, { address: videos.get(id)?.address ?? '', loading: true, error: '' })
    try {
      const path = await loadArchivedVideo(id)
      videos.set(id, { address: convertFileSrc(path), loading: true, error: '' })
      await nextTick()
      const player = document.getElementById(`archive-video-${id}`) as HTMLVideoElement | null
      if (!player) throw '视频播放器创建失败'
      try {
        await player.play()
      } catch (reason) {
        throw `播放器无法播放该视频：${errorText(reason)}`
      }
    } catch (reason) {
      const held = videos.get(id)
      videos.set(id, { address: held?.address ?? '', loading: true, error: `视频加载失败：${errorText(reason)}` })
    } finally {
      const held = videos.get(id)
      if (held) videos.set(id, { ...held, loading: false })
    }
  }

  /** Forgets the videos shown; one still loading keeps its mark until its answer comes. */
  function releaseVideos(): void {
    for (const [id, state] of videos) {
      if (state.loading) videos.set(id, { address: '', loading: true, error: '' })
      else videos.delete(id)
    }
  }

  function toggle(set: Set<number>, id: number): void {
    if (set.has(id)) set.delete(id)
    else set.add(id)
  }

  return {
    expandedComments,
    expandedLikers,
    videos,
    playVideo,
    releaseVideos,
    toggleComments: (id: number) => toggle(expandedComments, id),
    toggleLikers: (id: number) => toggle(expandedLikers, id),
  }
}
