/**
 * One typed wrapper per back-end command. Pages call the back end only through these; none of
 * them catches, so a rejection reaches the page with the back end's error text.
 */
import { invoke } from '../platform/invoke'
import type {
  ArchiveCategory,
  ArchiveOverview,
  ArchiveProgress,
  ArchiveSkip,
  ArchivedDynamic,
  BatchRetryResult,
  FeedPage,
  InteractionRankingEntry,
  InteractorSummary,
  LoginStatus,
  MediaPage,
  QrLoginStart,
  QzoneAnswer,
  SkipRetryResult,
} from './types'

/** Calls a command; arguments given as undefined are left out of the object. */
function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const sent: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value
  }
  return invoke<T>(command, sent)
}

// Archive task

export function clearResolvedArchiveSkips(): Promise<number> {
  return call('clear_resolved_archive_skips')
}

export function startFeedArchive(intervalMs: number): Promise<ArchiveProgress> {
  return call('start_feed_archive', { intervalMs })
}

export function getArchiveProgress(): Promise<ArchiveProgress> {
  return call('get_archive_progress')
}

export function cancelFeedArchive(): Promise<null> {
  return call('cancel_feed_archive')
}

export function listArchiveSkips(): Promise<ArchiveSkip[]> {
  return call('list_archive_skips')
}

export function retryArchiveSkip(id: number): Promise<SkipRetryResult> {
  return call('retry_archive_skip', { id })
}

export function retryAllArchiveSkips(intervalMs: number): Promise<BatchRetryResult> {
  return call('retry_all_archive_skips', { intervalMs })
}

// Browsing the archive

export function listArchivedFeeds(
  limit = 100,
  offset = 0,
  category: ArchiveCategory = 'self',
): Promise<ArchivedDynamic[]> {
  return call('list_archived_feeds', { limit, offset, category })
}

export function listArchivedMedia(limit = 60, offset = 0, year?: number): Promise<MediaPage> {
  return call('list_archived_media', { limit, offset, year })
}

export function getArchivedFeed(id: number): Promise<ArchivedDynamic> {
  return call('get_archived_feed', { id })
}

export function countArchivedFeeds(category: ArchiveCategory = 'self'): Promise<number> {
  return call('count_archived_feeds', { category })
}

/** The HTML document of the whole category, or of the given ids only. */
export function exportArchivedHtml(category: ArchiveCategory, ids?: number[]): Promise<string> {
  return call('export_archived_html', { category, ids })
}

/** The local file path of the picture's copy. */
export function loadArchivedImage(id: number, pictureIndex: number): Promise<string> {
  return call('load_archived_image', { id, pictureIndex })
}

/** The local file path of the video's copy. */
export function loadArchivedVideo(id: number): Promise<string> {
  return call('load_archived_video', { id })
}

export function getArchiveOverview(): Promise<ArchiveOverview> {
  return call('get_archive_overview')
}

export function listInteractors(): Promise<InteractorSummary[]> {
  return call('list_interactors')
}

export function getInteractionRanking(limit = 8): Promise<InteractionRankingEntry[]> {
  return call('get_interaction_ranking', { limit })
}

// Deleting

/** The number of dynamics deleted. */
export function deleteArchivedFeeds(ids: number[]): Promise<number> {
  return call('delete_archived_feeds', { ids })
}

/** The number of dynamics deleted. */
export function clearArchivedFeeds(): Promise<number> {
  return call('clear_archived_feeds')
}

export function deleteAllAppData(): Promise<unknown> {
  return call('delete_all_app_data')
}

// Album recycle bin

export function openRecyclePasswordWindow(): Promise<null> {
  return call('open_recycle_password_window')
}

/** The captured signature, or null while there is none. */
export function checkRecyclePassword(): Promise<string | null> {
  return call('check_recycle_password')
}

export function closeRecyclePasswordWindow(): Promise<null> {
  return call('close_recycle_password_window')
}

export function listRecycleAlbums(pwd2sig: string): Promise<QzoneAnswer> {
  return call('list_recycle_albums', { pwd2sig })
}

export function listRecyclePhotos(pwd2sig: string, albumId?: string): Promise<QzoneAnswer> {
  return call('list_recycle_photos', { pwd2sig, albumId })
}

export function listQzoneAlbums(): Promise<QzoneAnswer> {
  return call('list_qzone_albums')
}

export function createQzoneAlbum(name: string): Promise<QzoneAnswer> {
  return call('create_qzone_album', { name })
}

export function recoverRecycleAlbum(pwd2sig: string, albumId: string): Promise<QzoneAnswer> {
  return call('recover_recycle_album', { pwd2sig, albumId })
}

export function recoverRecyclePhotos(
  pwd2sig: string,
  sourceAlbumId: string,
  targetAlbumId: string,
  photoIds: string[],
): Promise<QzoneAnswer> {
  return call('recover_recycle_photos', { pwd2sig, sourceAlbumId, targetAlbumId, photoIds })
}

/** The preview as a data: address. */
export function loadRecyclePhotoPreview(imageUrl: string): Promise<string> {
  return call('load_recycle_photo_preview', { imageUrl })
}

// The Qzone feed, read live

export function fetchFirstFeeds(): Promise<FeedPage> {
  return call('fetch_first_feeds')
}

/** The page after the one `attachInfo` came with. */
export function fetchMoreFeeds(attachInfo: string): Promise<FeedPage> {
  return call('fetch_more_feeds', { attachInfo })
}

// Sign-in and the session

export function getLoginStatus(): Promise<LoginStatus> {
  return call('get_login_status')
}

export function startQrLogin(): Promise<QrLoginStart> {
  return call('start_qr_login')
}

export function pollQrLogin(): Promise<LoginStatus> {
  return call('poll_qr_login')
}

export function logoutQzone(): Promise<null> {
  return call('logout_qzone')
}

export function openWebLogin(): Promise<LoginStatus> {
  return call('open_web_login')
}

export function checkWebLogin(): Promise<LoginStatus> {
  return call('check_web_login')
}

export function syncCookiesToWebview(): Promise<null> {
  return call('sync_cookies_to_webview')
}

// The application

/** Ends the application (the disclaimer's refusal). */
export function exitApp(): Promise<null> {
  return call('exit_app')
}
