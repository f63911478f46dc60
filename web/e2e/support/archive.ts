/**
 * An archive made by a real archive run: the fake service serves a scripted feed of the signed-in
 * owner's posts, other people's posts and the likes and comments on them, with their pictures,
 * videos and avatars, and the host archives it through its own commands.
 */
import type { Scene } from './app'
import { solidPngBase64 } from './app'

export const OWNER = '12345'
export const OWNER_NAME = '小明同学'
const BASETIME = 1_749_990_000
const TWO_YEARS = 2 * 365 * 86_400

// Feed positions, newest first (a higher index is older).
export const LIKE_EVENTS = range(0, 11) // likes of the busy post
export const COMMENT_EVENTS = range(11, 15) // comments on the busy post
export const PLAIN_SELF = range(15, 25)
export const ONE_PICTURE_SELF = range(25, 37)
export const FAILING_VIDEO_POST = 37
export const VIDEO_POST = 38
export const BUSY_POST = 39 // the oldest own post: six pictures, 11 likes, 4 comments
export const OTHER_POSTS = range(40, 60) // two pictures each, the last one three (one slow)
export const SLOW_POST = 59
export const OLD_YEAR_FROM = 50 // other posts from here on lie two years back
export const MEDIA_TOTAL = 6 + 2 + ONE_PICTURE_SELF.length + 19 * 2 + 3
export const LIKERS = LIKE_EVENTS.map((index) => ({ uin: `${20000 + index}`, nickname: `点赞者${index + 1}` }))
export const COMMENTERS = ['30001', '30002', '30003', '30004']

function range(from: number, to: number): number[] {
  return Array.from({ length: to - from }, (_, index) => from + index)
}

export function timeOf(index: number): number {
  return BASETIME - index * 3600 - (index >= OLD_YEAR_FROM ? TWO_YEARS : 0)
}

export function yearOf(index: number): number {
  return new Date(timeOf(index) * 1000).getFullYear()
}

interface Change {
  index: number
  patch: Record<string, unknown>
  eventOf?: number
}

export class ArchiveFixture {
  constructor(private readonly scene: Scene) {}

  pictureUrl(post: number, position: number): string {
    return `${this.scene.fake.origin('photo')}/pic/${post}-${position}.png`
  }

  videoUrl(post: number): string {
    return `${this.scene.fake.origin('photovideo')}/video/${post}.mp4`
  }

  coverUrl(post: number): string {
    return `${this.scene.fake.origin('photovideo')}/cover/${post}.png`
  }

  pictureCount(index: number): number {
    if (index === BUSY_POST) return 6
    if (ONE_PICTURE_SELF.includes(index)) return 1
    if (index === SLOW_POST) return 3
    return OTHER_POSTS.includes(index) ? 2 : 0
  }

  /** Scripts the feed, its media and the avatars. */
  async serve(): Promise<void> {
    const changes: Change[] = []
    const timed = (index: number, patch: Record<string, unknown>) => {
      const time = timeOf(index)
      return mergeDeep({ comm: { time }, original: { cell_comm: { time } } }, patch)
    }
    for (const [n, liker] of LIKERS.entries()) {
      changes.push({
        index: LIKE_EVENTS[n],
        eventOf: BUSY_POST,
        patch: { comm: { subid: 217 }, userinfo: { user: liker } },
      })
    }
    for (const [n, uin] of COMMENTERS.entries()) {
      const date = timeOf(BUSY_POST) + 60 * (n + 1)
      changes.push({
        index: COMMENT_EVENTS[n],
        eventOf: BUSY_POST,
        patch: {
          comm: { subid: 2 },
          userinfo: { user: { uin, nickname: `评论者${n + 1}` } },
          summary: { summary: `第 ${n + 1} 条评论` },
          original: {
            cell_comment: {
              main_comment: {
                commentid: n + 1,
                user: { uin, nickname: `评论者${n + 1}` },
                content: `第 ${n + 1} 条评论`,
                date,
              },
            },
          },
        },
      })
    }
    for (let index = 15; index < 60; index += 1) {
      const original: Record<string, unknown> = {}
      const count = this.pictureCount(index)
      if (count > 0) {
        original.cell_pic = {
          picdata: {
            pic: range(0, count).map((position) => ({ photourl: { '0': { url: this.pictureUrl(index, position) } } })),
          },
        }
      }
      if (index === VIDEO_POST || index === FAILING_VIDEO_POST) {
        original.cell_video = { videourl: this.videoUrl(index), coverurl: { '0': { url: this.coverUrl(index) } } }
      }
      if (OTHER_POSTS.includes(index)) {
        original.cell_userinfo = { user: { uin: `${40000 + index}`, nickname: `好友${index}` } }
      }
      changes.push({ index, patch: timed(index, { original }) })
    }
    await this.scene.fake.feed({ items: 60, pageSize: 100, basetime: BASETIME, authorUin: OWNER, changes })

    const colours: [number, number, number][] = [
      [96, 165, 250],
      [251, 146, 60],
      [74, 222, 128],
      [192, 132, 252],
      [250, 204, 21],
    ]
    const routes: Promise<unknown>[] = []
    for (let index = 15; index < 60; index += 1) {
      for (let position = 0; position < this.pictureCount(index); position += 1) {
        const slow = index === SLOW_POST && position === 2
        routes.push(
          this.scene.fake.route({
            host: 'photo',
            path: `/pic/${index}-${position}.png`,
            contentType: 'image/png',
            bodyBase64: solidPngBase64(48, 36, colours[(index + position) % colours.length]),
            // Long enough that a busy machine still shows the dialog's spinner a second after it opened.
            delayMs: slow ? 6000 : 0,
          }),
        )
      }
    }
    routes.push(
      this.scene.fake.route({
        host: 'photovideo',
        path: `/video/${VIDEO_POST}.mp4`,
        contentType: 'video/mp4',
        bodyBase64: MP4_HEAD,
      }),
      this.scene.fake.route({
        host: 'photovideo',
        path: `/video/${FAILING_VIDEO_POST}.mp4`,
        status: 404,
        body: 'missing',
      }),
      this.scene.fake.route({
        host: 'photovideo',
        path: `/cover/${VIDEO_POST}.png`,
        contentType: 'image/png',
        bodyBase64: solidPngBase64(64, 36, [30, 41, 59]),
      }),
      this.scene.fake.route({
        host: 'photovideo',
        path: `/cover/${FAILING_VIDEO_POST}.png`,
        contentType: 'image/png',
        bodyBase64: solidPngBase64(64, 36, [71, 85, 105]),
      }),
    )
    for (const uin of [OWNER, ...LIKERS.map((liker) => liker.uin), ...COMMENTERS]) {
      routes.push(
        this.scene.fake.route({
          host: 'avatarstore',
          path: `/qzone/${uin}/${uin}/50`,
          contentType: 'image/png',
          bodyBase64: solidPngBase64(20, 20, colours[Number(uin) % colours.length]),
        }),
      )
    }
    await Promise.all(routes)
  }

  /** Runs the archive through the host's commands and waits until it has completed. */
  async run(): Promise<void> {
    const { page } = this.scene
    const call = (command: string, args: unknown) =>
      page.evaluate(
        async ({ command, args }) => {
          const answer = await fetch(`/invoke/${command}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(args),
          })
          return { ok: answer.ok, body: await answer.text() }
        },
        { command, args },
      )
    const started = await call('start_feed_archive', { intervalMs: 2000 })
    if (!started.ok) throw new Error(`start_feed_archive: ${started.body}`)
    for (let attempt = 0; attempt < 100; attempt += 1) {
      const progress = await call('get_archive_progress', {})
      const status = JSON.parse(progress.body).status
      if (status === 'completed') return
      if (status !== 'running') throw new Error(`archive run: ${progress.body}`)
      await page.waitForTimeout(100)
    }
    throw new Error('the archive run did not end')
  }
}

function mergeDeep(base: Record<string, unknown>, patch: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { ...base }
  for (const [key, value] of Object.entries(patch)) {
    const held = out[key]
    out[key] =
      held && typeof held === 'object' && value && typeof value === 'object' && !Array.isArray(value)
        ? mergeDeep(held as Record<string, unknown>, value as Record<string, unknown>)
        : value
  }
  return out
}

// The head of an MP4 file (an "ftyp" box), enough for the copy to be taken for a video.
const MP4_HEAD = Buffer.concat([
  Buffer.from([0, 0, 0, 0x18]),
  Buffer.from('ftypisom', 'latin1'),
  Buffer.from([0, 0, 2, 0]),
  Buffer.from('isomiso2', 'latin1'),
]).toString('base64')
