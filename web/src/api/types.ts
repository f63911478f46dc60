/** Records the back end answers, as the pages read them. */

export type ArchiveStatus = 'idle' | 'running' | 'cancelled' | 'completed' | 'limited' | 'error'

export interface BatchRetryProgress {
  current: number
  total: number
  recovered: number
  failed: number
  recoveredRecords: number
}

export interface ArchiveProgress {
  status: ArchiveStatus
  pages: number
  fetched: number
  saved: number
  skipped: number
  message: string
  retryAt: number | null
  batchRetry: BatchRetryProgress | null
}

export interface ArchiveSkip {
  id: number
  pageNumber: number
  cursorOffset: number
  offsetAdvance: number
  baseTime: number
  error: string
  skippedAt: number
  retryCount: number
  lastRetryAt: number | null
  resolvedAt: number | null
  recoveredRecords: number
}

export interface SkipRetryResult {
  success: boolean
  message: string
  recoveredRecords: number
}

export interface BatchRetryResult {
  total: number
  recovered: number
  failed: number
  recoveredRecords: number
}

export type ArchiveCategory = 'self' | 'other' | 'guestbook'

export interface ArchivedLike {
  uin: string | null
  nickname: string | null
}

export interface ArchivedCommentReply {
  uin: string | null
  nickname: string | null
  replyToUin: string | null
  replyToNickname: string | null
  content: string
  createdAt: number
}

export interface ArchivedComment {
  uin: string | null
  nickname: string | null
  content: string
  createdAt: number
  replies: ArchivedCommentReply[]
}

export interface ArchivedDynamic {
  id: number
  cellId: string
  publishedAt: number
  content: string | null
  authorUin: string | null
  authorName: string | null
  pictureUrls: string[]
  videoUrl: string | null
  videoUrls: string[]
  videoCoverUrl: string | null
  likeCount: number
  commentCount: number
  likes: ArchivedLike[]
  comments: ArchivedComment[]
}

export interface MediaItem {
  key: string
  dynamicId: number
  mediaType: 'photo' | 'video'
  pictureIndex: number | null
  url: string
  coverUrl: string | null
  publishedAt: number
  authorUin: string | null
  authorName: string | null
  content: string | null
}

export interface MediaPage {
  items: MediaItem[]
  total: number
  years: number[]
}

export interface ArchiveOverview {
  dynamics: number
  pictures: number
  comments: number
  likes: number
  databaseBytes: number
}

export interface InteractorSummary {
  uin: string
  nickname: string
  likes: number
  comments: number
  total: number
  lastAt: number
}

export interface InteractionRankingEntry {
  uin: string
  nickname: string
  interactions: number
  likes: number
  comments: number
}

/** Qzone's own answer, passed through as it came; pages read its fields tolerantly. */
export type QzoneAnswer = Record<string, unknown>

/** One page of the Qzone feed as the back end read it: the items as Qzone sent them. */
export interface FeedPage {
  feeds: QzoneAnswer[]
  attachInfo: string | null
  hasMore: boolean
}

export type LoginStatusWord =
  | 'success'
  | 'loggedOut'
  | 'waiting'
  | 'scanned'
  | 'expired'
  | 'error'
  | 'webLoginOpened'
  | 'webLoginWaiting'
  | 'webLoginCancelled'

export interface LoginAuth {
  uin: string
  gTk: number
  cookies: Record<string, string>
  userAgent: string
}

export interface LoginStatus {
  status: LoginStatusWord
  message: string
  auth: LoginAuth | null
}

export interface QrLoginStart {
  qrImage: string
}
