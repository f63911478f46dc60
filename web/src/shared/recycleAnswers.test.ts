import { describe, expect, it } from 'vitest'
import { albumCountText, albumIdFromAnswer, mapAlbums, mapPhotos, pickList, pickText } from './recycleAnswers'

describe('pickList', () => {
  it.each([
    ['a list under data', { data: { album: [{ a: 1 }] } }, [{ a: 1 }]],
    ['a list at the top when data has none', { data: {}, album: [{ a: 2 }] }, [{ a: 2 }]],
    ['a null under data falls through to the top', { data: { album: null }, album: [{ a: 3 }] }, [{ a: 3 }]],
    ['an object under data hides the top list', { data: { album: { a: 1 } }, album: [{ a: 2 }] }, []],
    ['a later key when the first has nothing', { data: { albumList: [{ a: 4 }] } }, [{ a: 4 }]],
    ['elements that are not objects become empty objects', { data: { album: [1, null, 'x'] } }, [{}, {}, {}]],
    ['an answer that is no object', 'text', []],
  ])('%s', (_name, answer, list) => {
    expect(pickList(answer, ['album', 'albums', 'albumList'])).toEqual(list)
  })
})

describe('pickText', () => {
  it.each([
    ['the first present key, even when empty', { name: '', title: '标题' }, ''],
    ['a number in decimal', { num: 12 }, '12'],
    ['null is skipped', { name: null, title: '标题' }, '标题'],
    ['nothing present', {}, ''],
  ])('%s', (_name, entry, text) => {
    expect(pickText(entry, ['name', 'num', 'title'])).toBe(text)
  })
})

describe('mapAlbums and mapPhotos', () => {
  it('reads albums under their several names and drops those without an id', () => {
    const albums = mapAlbums({
      data: {
        albums: [
          { albumid: 'a1', name: '旅行', num: 3 },
          { albumId: 'a2', albumname: '', title: '毕业', photoNum: '0' },
          { id: 'a3', total: 'many' },
          { name: '无编号' },
        ],
      },
    })
    expect(albums.map(({ id, name }) => [id, name])).toEqual([
      ['a1', '旅行'],
      ['a2', '未命名相册'],
      ['a3', '未命名相册'],
    ])
    expect(albums.map(albumCountText)).toEqual(['3 张', '回收站相册', '回收站相册'])
  })

  it('reads photos with the asked album as their fallback source', () => {
    const photos = mapPhotos(
      {
        photo: [
          {
            lloc: 'p1',
            albumid: 'a9',
            name: '',
            title: '海边',
            pre: 'http://photo.localhost/p1',
            modifytime: '2024-05-01',
          },
          { photoId: 'p2', photoName: '山', url: '' },
          { title: '无编号' },
        ],
      },
      'a1',
    )
    expect(photos).toEqual([
      { id: 'p1', sourceAlbumId: 'a9', name: '照片', url: 'http://photo.localhost/p1', deletedAt: '2024-05-01' },
      { id: 'p2', sourceAlbumId: 'a1', name: '山' },
    ])
  })
})

describe('albumIdFromAnswer', () => {
  it.each([
    ['the answer itself', { albumid: 'top' }, 'top'],
    ['data', { data: { albumId: 'in-data' } }, 'in-data'],
    ['the album under data', { data: { album: { id: 'nested' } } }, 'nested'],
    ['the album at the top', { data: {}, album: { albumid: 'beside' } }, 'beside'],
    ['an empty id goes on to the next place', { albumid: '', data: { id: 7 } }, '7'],
    ['none', { code: 0 }, ''],
  ])('finds the id in %s', (_name, answer, id) => {
    expect(albumIdFromAnswer(answer)).toBe(id)
  })
})
