#include <gtest/gtest.h>

#include "archive/browse/media_urls.h"

namespace tessaloom {
namespace {

using Texts = std::vector<std::string>;

// One picture block holding `elements` (JSON texts) as its "/picdata/pic" array.
std::string picture_block(const Texts& elements) {
  std::string pic;
  for (const auto& element : elements) pic += (pic.empty() ? "" : ",") + element;
  return R"({"picdata":{"pic":[)" + pic + "]}}";
}

struct PictureCase {
  std::string name;
  std::optional<std::string> pictures_json;
  std::vector<Texts> expected;  // candidate lists, in picture-index order
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureCandidates : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureCandidates, ListsEveryPictureThatHasAnAddress) {
  const auto& c = GetParam();
  EXPECT_EQ(picture_candidates(c.pictures_json), c.expected);
  Texts firsts;
  for (const auto& candidates : c.expected) firsts.push_back(candidates.front());
  EXPECT_EQ(picture_urls(c.pictures_json), firsts);
}

INSTANTIATE_TEST_SUITE_P(
    MediaUrls, PictureCandidates,
    ::testing::Values(
        PictureCase{"KeysInByteOrder",
                    picture_block({R"({"photourl":{"2":{"url":"u2"},"14":{"url":"u14"},"0":{"url":"u0"},"11":{"url":"u11"},"1":{"url":"u1"}}})"}),
                    {{"u0", "u1", "u11", "u14", "u2"}}},
        PictureCase{"ArrayEntryWithoutUrlPassedOver",
                    picture_block({R"({"photourl":[{"url":"a"},{"width":3},{"url":"c"}]})"}), {{"a", "c"}}},
        PictureCase{"BusiParamAfterPhotoUrls",
                    picture_block({R"({"busi_param":{"-1":"b"},"photourl":{"0":{"url":"a"}}})"}), {{"a", "b"}}},
        PictureCase{"EmptyPhotoUrlObjectStillTakesBusiParam",
                    picture_block({R"({"photourl":{},"busi_param":{"-1":"only"}})"}), {{"only"}}},
        PictureCase{"NoPhotoUrlMemberGivesNoPictureAndTheNextMovesUp",
                    picture_block({R"({"busi_param":{"-1":"lost"}})", R"({"photourl":[{"url":"second"}]})"}),
                    {{"second"}}},
        PictureCase{"FirstOfThreeWithoutAddress",
                    picture_block({R"({"photourl":[{"url":"  "}]})", R"({"photourl":[{"url":"b"}]})",
                                   R"({"photourl":[{"url":"c"}]})"}),
                    {{"b"}, {"c"}}},
        PictureCase{"BlanksTrimmedAndSchemeAdded", picture_block({R"({"photourl":[{"url":" \t//x.example/p \n"}]})"}),
                    {{"https://x.example/p"}}},
        PictureCase{"UnicodeBlanksTrimmed",
                    picture_block({"{\"photourl\":[{\"url\":\"\u3000\u00a0//x/p\u2029\"}]}"}), {{"https://x/p"}}},
        PictureCase{"RelativeAndAbsoluteFormsOfOneAddressKeptOnce",
                    picture_block({R"({"photourl":[{"url":"//x/p"},{"url":"b"},{"url":"https://x/p"}],"busi_param":{"-1":"b"}})"}),
                    {{"https://x/p", "b"}}},
        PictureCase{"AddressWithSchemeUnchanged", picture_block({R"({"photourl":[{"url":"http://x/p"}]})"}),
                    {{"http://x/p"}}},
        PictureCase{"PhotoUrlOfAnotherKindGivesNoEntries",
                    picture_block({R"({"photourl":"//x/p","busi_param":{"-1":"b"}})", R"({"photourl":7})"}), {{"b"}}},
        PictureCase{"UrlOfAnotherKindPassedOver", picture_block({R"({"photourl":[{"url":5},{"url":"a"}]})"}), {{"a"}}},
        PictureCase{"ElementOfAnotherKindSkipped", picture_block({R"("x")", "null", R"({"photourl":[{"url":"a"}]})"}),
                    {{"a"}}},
        PictureCase{"NotJson", std::string("{\"picdata\":"), {}},
        PictureCase{"NoPictureList", std::string(R"({"picdata":{"pics":[]}})"), {}},
        PictureCase{"PictureListOfAnotherKind", std::string(R"({"picdata":{"pic":{"0":{}}}})"), {}},
        PictureCase{"NullColumn", std::nullopt, {}}),
    [](const auto& info) { return info.param.name; });

TEST(MediaUrls, PhotoCandidatesOfOneElement) {
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"({"photourl":[{"url":"a"}]})")), std::optional<Texts>({"a"}));
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"({"photourl":[{"url":" "}]})")), std::nullopt);
  EXPECT_EQ(photo_candidates(nlohmann::json::parse(R"([{"url":"a"}])")), std::nullopt);
}

TEST(MediaUrls, AbsoluteMediaUrl) {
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
  EXPECT_EQ(video_urls(c.video_json), c.urls);
  EXPECT_EQ(video_cover_url(c.video_json), c.cover);
}

INSTANTIATE_TEST_SUITE_P(
    MediaUrls, VideoAddresses,
    ::testing::Values(
        VideoCase{"EmptyVideoUrlIsAnAddress", std::string(R"({"videourl":""})"), {""}, std::nullopt},
        VideoCase{"VideoUrlsInKeyOrderWithoutRepeats",
                  std::string(R"({"videourl":"v","videourls":{"2":{"url":"two"},"10":{"url":"ten"},"3":{"url":"v"}}})"),
                  {"v", "ten", "two"}, std::nullopt},
        VideoCase{"AddressesExactlyAsStored", std::string(R"({"videourl":" //v ","coverurl":[{"url":" //c "}]})"),
                  {" //v "}, std::string(" //c ")},
        VideoCase{"VideoUrlsArrayAddsNothing", std::string(R"({"videourls":[{"url":"a"}]})"), {}, std::nullopt},
        VideoCase{"VideoUrlOfAnotherKind", std::string(R"({"videourl":5,"videourls":{"0":{"url":"a"},"1":{"url":7}}})"),
                  {"a"}, std::nullopt},
        VideoCase{"CoverOnlyFromTheFirstArrayElement",
                  std::string(R"({"coverurl":[{"width":1},{"url":"second"}]})"), {}, std::nullopt},
        VideoCase{"CoverWithoutVideo", std::string(R"({"coverurl":[{"url":"c"}]})"), {}, std::string("c")},
        VideoCase{"CoverObjectWithoutKeyZero",
                  std::string(R"({"coverurl":{"5":{"url":"five"},"12":{"url":"twelve"},"10":{"x":1}}})"), {},
                  std::string("twelve")},
        VideoCase{"CoverObjectKeyZeroFirst", std::string(R"({"coverurl":{"1":{"url":"one"},"0":{"url":"zero"}}})"), {},
                  std::string("zero")},
        VideoCase{"EmptyCoverKept", std::string(R"({"coverurl":[{"url":""}]})"), {}, std::string("")},
        VideoCase{"NotJson", std::string("videourl"), {}, std::nullopt},
        VideoCase{"RootOfAnotherKind", std::string(R"(["videourl"])"), {}, std::nullopt},
        VideoCase{"NullColumn", std::nullopt, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaloom
