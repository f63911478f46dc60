#pragma once
// Qzone's album recycle bin on a FakeQzoneServer, as the program's recycle-bin commands and its
// password window reach it:
//
//   GET  user /<owner>/photo/recycle            the password page: a password field; a right
//                                               password is answered with the signature, which
//                                               the page then sends in its own photo-list request
//   POST user /<owner>/photo/recycle/verify     password=<text> -> {"code":0,"pwd2sig":...} or
//                                               {"code":-4003,"message":"独立密码错误"}
//   GET  user <cgi>/cgi_alist_recycle_v2        the deleted albums ({"data":{"album":[...]}}, each
//                                               with the number of its deleted photos as "num")
//   GET  user <cgi>/cgi_plist_recycle_v2        the deleted photos, of one album with albumId
//   POST user <cgi>/cgi_recover_pic_v2          picList "<source>@<id>_<id>..." into albumId
//   POST user <cgi>/cgi_recover_album_v2        albumId back among the owner's albums
//   GET  h5   /proxy/domain/<photo>/fcgi-bin/fcg_list_album_v3   the owner's albums (shine0(...))
//   POST user <cgi>/cgi_add_album_v2            albumname: a new album of the owner
//   GET  pic  /recycle-pic/<photo id>.png       each deleted photo's preview picture
//
// where <cgi> is /proxy/domain/<photo service host>/cgi-bin/common. Every recycle-bin request
// must carry the signature the password page handed out; another one is refused with code
// -3000. Restored photos and albums leave the bin; restored photos add to their target album.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_qzone_server.h"

namespace tessaloom::testing {

struct FakeRecycleBinOptions {
  std::string owner_uin = "12345";
  std::string password = "qzone-pw";  // the independent password
  std::string signature = "sig-owner-1";
  // As Qzone lists them: {"albumid","name"}; "num" is counted from the photos.
  std::vector<nlohmann::json> deleted_albums;
  // {"lloc","albumid","name","modifytime"}; "pre" is set to the photo's preview on this server
  // when absent.
  std::vector<nlohmann::json> photos;
  // The owner's albums: {"id","name","total"}.
  std::vector<nlohmann::json> albums;
  // A created album shows up in the album list (else only in the create answer).
  bool lists_created_albums = true;
  // The create answer names the new album's id.
  bool answers_created_album_id = true;
  // Restores of photos from this deleted album, and of the album itself, are refused.
  std::string refuse_restore_from;
  // Previews of these photo ids answer 404.
  std::vector<std::string> missing_previews;
};

class FakeRecycleBin {
 public:
  FakeRecycleBin(FakeQzoneServer& server, FakeRecycleBinOptions options);
  ~FakeRecycleBin();
  FakeRecycleBin(const FakeRecycleBin&) = delete;
  FakeRecycleBin& operator=(const FakeRecycleBin&) = delete;

  // What the bin holds now: {"deletedAlbums","photos","albums"}, in the answers' form.
  nlohmann::json state() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaloom::testing
