/*
 * Checks the readers that pull media addresses out of JSON text columns, where a missing column is
 * std::nullopt. picture_candidates lists, for each element of "/picdata/pic" that yields any
 * address, the addresses under its "photourl" followed by its busi_param "-1" entry, and
 * picture_urls must give the first candidate of each such list. video_urls and video_cover_url
 * read a video column: the single videourl, the videourls object, and the cover from coverurl. A
 * random test builds picture blocks of many shapes, writes them as varied and sometimes damaged
 * text, and requires the two picture readers to agree.
 */
#include <gtest/gtest.h>

#include <random>

#include "archive/browse/media_urls.h"
#include "support/varied_json.h"

namespace tessaloom {
namespace {

using Texts = std::vector<std::string>;

// One picture block holding `elements` (JSON texts) as its "/picdata/pic" array.
std::string picture_block(const Texts& elements) {
  // Elements are joined with commas, with no separator before the first one.
  std::string pic;
  for (const auto& element : elements) pic += (pic.empty() ? "" : ",") + element;
  return R"({"picdata":{"pic":[)" + pic + "]}}";
}

struct PictureCase {
  std::string name;
  std::optional<std::string> pictures_json;
  // Each inner list holds one picture's candidates; a picture with no address has no list at all,
  // so the remaining pictures close up.
  std::vector<Texts> expected;  // candidate lists, in picture-index order
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureCandidates : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureCandidates, ListsEveryPictureThatHasAnAddress) {
  const auto& c = GetParam();
  EXPECT_EQ(picture_candidates(c.pictures_json), c.expected);
  Texts firsts;
  // Every expected list has at least one entry, so front() always has a value to take.
  for (const auto& candidates : c.expected) firsts.push_back(candidates.front());
  EXPECT_EQ(picture_urls(c.pictures_json), firsts);
}

// Keys of a photourl object are visited in byte order, so "11" and "14" come before "2". The
// busi_param address always follows the photourl ones, and only an element with a photourl member
// of some kind yields a picture. Addresses are trimmed of ASCII and Unicode blanks, given https:
// when they start with //, and then kept once. A text that is not JSON, or has no pic array,
// yields nothing.
INSTANTIATE_TEST_SUITE_P(
    MediaUrls, PictureCandidates,
    ::testing::Values(
        PictureCase{
            "KeysInByteOrder",
            picture_block(
                {R"({"photourl":{"2":{"url":"u2"},"14":{"url":"u14"},"0":{"url":"u0"},"11":{"url":"u11"},"1":{"url":"u1"}}})"}),
            {{"u0", "u1", "u11", "u14", "u2"}}},
        PictureCase{"ArrayEntryWithoutUrlPassedOver",
                    picture_block({R"({"photourl":[{"url":"a"},{"width":3},{"url":"c"}]})"}),
                    {{"a", "c"}}},
        PictureCase{"BusiParamAfterPhotoUrls",
                    picture_block({R"({"busi_param":{"-1":"b"},"photourl":{"0":{"url":"a"}}})"}),
                    {{"a", "b"}}},
        PictureCase{"EmptyPhotoUrlObjectStillTakesBusiParam",
                    picture_block({R"({"photourl":{},"busi_param":{"-1":"only"}})"}),
                    {{"only"}}},
        PictureCase{"NoPhotoUrlMemberGivesNoPictureAndTheNextMovesUp",
                    picture_block({R"({"busi_param":{"-1":"lost"}})", R"({"photourl":[{"url":"second"}]})"}),
                    {{"second"}}},
        PictureCase{"FirstOfThreeWithoutAddress",
                    picture_block({R"({"photourl":[{"url":"  "}]})", R"({"photourl":[{"url":"b"}]})",
                                   R"({"photourl":[{"url":"c"}]})"}),
                    {{"b"}, {"c"}}},
        PictureCase{"BlanksTrimmedAndSchemeAdded",
                    picture_block({R"({"photourl":[{"url":" \t//x.example/p \n"}]})"}),
                    {{"https://x.example/p"}}},
        PictureCase{"UnicodeBlanksTrimmed",
                    picture_block({"{\"photourl\":[{\"url\":\"\u3000\u00a0//x/p\u2029\"}]}"}),
                    {{"https://x/p"}}},
        PictureCase{
            "RelativeAndAbsoluteFormsOfOneAddressKeptOnce",
            picture_block(
                {R"({"photourl":[{"url":"//x/p"},{"url":"b"},{"url":"https://x/p"}],"busi_param":{"-1":"b"}})"}),
            {{"https://x/p", "b"}}},
        PictureCase{
            "AddressWithSchemeUnchanged", picture_block({R"({"photourl":[{"url":"http://x/p"}]})"}), {{"http://x/p"}}},
        PictureCase{"PhotoUrlOfAnotherKindGivesNoEntries",
                    picture_block({R"({"photourl":"//x/p","busi_param":{"-1":"b"}})", R"({"photourl":7})"}),
                    {{"b"}}},
        PictureCase{"UrlOfAnotherKindPassedOver", picture_block({R"({"photourl":[{"url":5},{"url":"a"}]})"}), {{"a"}}},
        PictureCase{
            "ElementOfAnotherKindSkipped", picture_block({R"("x")", "null", R"({"photourl":[{"url":"a"}]})"}), {{"a"}}},
        PictureCase{"NotJson", std::string("{\"picdata\":"), {}},
        PictureCase{"NoPictureList", std::string(R"({"picdata":{"pics":[]}})"), {}},
        PictureCase{"PictureListOfAnotherKind", std::string(R"({"picdata":{"pic":{"0":{}}}})"), {}},
        PictureCase{"NullColumn", std::nullopt, {}}),
    [](const auto& info) { return info.param.name; });

TEST(MediaUrls, PhotoCandidatesOfOneElement) {
  // photo_candidates works on one element: an element whose only address is blank, or a value that
  // is not an object, gives nullopt rather than an empty list.
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"({"photourl":[{"url":"a"}]})")), std::optional<Texts>({"a"}));
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"({"photourl":[{"url":" "}]})")), std::nullopt);
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"([{"url":"a"}])")), std::nullopt);
}

TEST(MediaUrls, AbsoluteMediaUrl) {
  // Only a leading "//" gets "https:" added; a single "/" path and an empty text come back
  // unchanged.
  EXPECT_EQ(absolute_media_url("//a/b"), "https://a/b");
  EXPECT_EQ(absolute_media_url("https://a/b"), "https://a/b");
  EXPECT_EQ(absolute_media_url("/a/b"), "/a/b");
  EXPECT_EQ(absolute_media_url(""), "");
}

struct VideoCase {
  std::string name;
  std::optional<std::string> video_json;
  Texts urls;
  std::optional<std::string> cover;
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoAddresses : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoAddresses, VideoListAndCover) {
  const auto& c = GetParam();
  // Unlike picture addresses, video addresses come back exactly as stored, with no trimming and no
  // added scheme.
  EXPECT_EQ(video_urls(c.video_json), c.urls);
  EXPECT_EQ(video_cover_url(c.video_json), c.cover);
}

// A videourl string counts even when empty. videourls is read only when it is an object, in byte
// order of its keys ("10" before "2"), skipping addresses already seen. The cover comes from the
// first element of a coverurl array, or else from key "0" of a coverurl object if present,
// otherwise from the first key in byte order whose entry has a url.
INSTANTIATE_TEST_SUITE_P(
    MediaUrls, VideoAddresses,
    ::testing::Values(
        VideoCase{"EmptyVideoUrlIsAnAddress", std::string(R"({"videourl":""})"), {""}, std::nullopt},
        VideoCase{"VideoUrlsInKeyOrderWithoutRepeats",
                  std::string(R"({"videourl":"v","videourls":{"2":{"url":"two"},"10":{"url":"ten"},"3":{"url":"v"}}})"),
                  {"v", "ten", "two"},
                  std::nullopt},
        VideoCase{"AddressesExactlyAsStored",
                  std::string(R"({"videourl":" //v ","coverurl":[{"url":" //c "}]})"),
                  {" //v "},
                  std::string(" //c ")},
        VideoCase{"VideoUrlsArrayAddsNothing", std::string(R"({"videourls":[{"url":"a"}]})"), {}, std::nullopt},
        VideoCase{"VideoUrlOfAnotherKind",
                  std::string(R"({"videourl":5,"videourls":{"0":{"url":"a"},"1":{"url":7}}})"),
                  {"a"},
                  std::nullopt},
        VideoCase{"CoverOnlyFromTheFirstArrayElement",
                  std::string(R"({"coverurl":[{"width":1},{"url":"second"}]})"),
                  {},
                  std::nullopt},
        VideoCase{"CoverWithoutVideo", std::string(R"({"coverurl":[{"url":"c"}]})"), {}, std::string("c")},
        VideoCase{"CoverObjectWithoutKeyZero",
                  std::string(R"({"coverurl":{"5":{"url":"five"},"12":{"url":"twelve"},"10":{"x":1}}})"),
                  {},
                  std::string("twelve")},
        VideoCase{"CoverObjectKeyZeroFirst",
                  std::string(R"({"coverurl":{"1":{"url":"one"},"0":{"url":"zero"}}})"),
                  {},
                  std::string("zero")},
        VideoCase{"EmptyCoverKept", std::string(R"({"coverurl":[{"url":""}]})"), {}, std::string("")},
        VideoCase{"NotJson", std::string("videourl"), {}, std::nullopt},
        VideoCase{"RootOfAnotherKind", std::string(R"(["videourl"])"), {}, std::nullopt},
        VideoCase{"NullColumn", std::nullopt, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Picture blocks of every shape the readers tell apart, written in varied ways.
nlohmann::json random_picture_block(std::mt19937& random) {
  using nlohmann::json;
  static const char* const kUrls[] = {"https://p/a", "//p/b",       " //p/c \n",  "",
                                      "  ",          "\u3000//p/d", "http://p/e", "//p/a"};
  // About one url in six is replaced by a stray value, so addresses of the wrong kind get
  // exercised.
  const auto url = [&]() -> json {
    if (random() % 6 == 0) return testing::stray_value(random);
    return kUrls[random() % 8];
  };
  // Entries sometimes lack a url or are not objects at all, which are cases both readers must pass
  // over.
  const auto entry = [&]() -> json {
    if (random() % 8 == 0) return testing::stray_value(random);
    json e = {{"width", 640}};
    if (random() % 5 != 0) e["url"] = url();
    return e;
  };
  json pic = json::array();
  for (auto n = random() % 5; n > 0; --n) {
    if (random() % 10 == 0) {
      pic.push_back(testing::stray_value(random));
      continue;
    }
    json element = {{"picname", "照片"}};
    // Values 0 to 3 give a photourl object keyed by size, 4 and 5 give an array, 6 gives a value
    // of some other kind, and 7 leaves out photourl.
    const auto photourl = random() % 8;
    if (photourl < 4) {
      // The keys include "10", "11" and "2", so byte order differs from numeric order, and "-1" as
      // well.
      static const char* const kSizes[] = {"0", "1", "11", "14", "2", "10", "-1"};
      json sizes = json::object();
      for (auto k = random() % 4; k > 0; --k) sizes[kSizes[random() % 7]] = entry();
      element["photourl"] = sizes;
    } else if (photourl < 6) {
      json list = json::array();
      for (auto k = random() % 3; k > 0; --k) list.push_back(entry());
      element["photourl"] = list;
    } else if (photourl == 6) {
      element["photourl"] = testing::stray_value(random);
    }
    if (random() % 3 == 0)
      element["busi_param"] = random() % 5 == 0 ? testing::stray_value(random) : json{{"-1", url()}};
    pic.push_back(element);
  }
  json block = {{"picdata", {{"pic", pic}}}, {"albumid", "V1"}};
  // Now and then the pic list or the whole picdata is replaced, so blocks with no usable list come
  // up too.
  if (random() % 15 == 0) block["picdata"]["pic"] = testing::stray_value(random);
  if (random() % 15 == 0) block["picdata"] = testing::stray_value(random);
  return block;
}

// The list's reader and the download's document reading agree on every block: the first
// candidate of each picture, in the same order, and nothing for a text that is not JSON.
TEST(MediaUrls, PictureAddressesReadInOnePassAsFromTheDocument) {
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    std::string text = testing::varied_json_text(random_picture_block(random), random);
    // Every fourth text is damaged, so broken texts are compared as well.
    if (i % 4 == 3) text = testing::damaged_json_text(text, random);
    Texts firsts;
    // The first candidates from picture_candidates are compared with picture_urls on the same
    // text.
    for (const auto& candidates : picture_candidates(text)) firsts.push_back(candidates.front());
    ASSERT_EQ(picture_urls(text), firsts) << text;
  }
}

}  // namespace
}  // namespace tessaloom
