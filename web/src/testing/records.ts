/** Records as the back end answers them, for tests: every field present, overridable. */
import type { ArchivedDynamic, InteractorSummary, MediaItem } from '../api/types'

export function dynamicRecord(fields: Partial<ArchivedDynamic> = {}): ArchivedDynamic {
  return {
    id: 1,
    cellId: 'cell-1',
    publishedAt: 0,
    content: null,
    authorUin: null,
    authorName: null,
    pictureUrls: [],
    videoUrl: null,
    videoUrls: [],
    videoCoverUrl: null,
    likeCount: 0,
    commentCount: 0,
    likes: [],
    comments: [],
    ...fields,
  }
}

export function interactor(uin: string, fields: Partial<InteractorSummary> = {}): InteractorSummary {
  return { uin, nickname: '', likes: 0, comments: 0, total: 0, lastAt: 0, ...fields }
}

export function mediaItem(index: number, fields: Partial<MediaItem> = {}): MediaItem {
  return {
    key: `photo-${index}`,
    dynamicId: index,
    mediaType: 'photo',
    pictureIndex: 0,
    url: `http://photo.localhost/${index}.jpg`,
    coverUrl: null,
    publishedAt: 1_700_000_000 + index,
    authorUin: '10001',
    authorName: '作者',
    content: null,
    ...fields,
  }
}

/** A promise with its settle functions, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}
