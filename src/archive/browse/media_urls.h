#pragma once
// Media addresses in the stored feed blocks: the pictures of `pictures_json` (the item's
// cell_pic) and the video and cover of `video_json` (its cell_video).
//
// A picture's index is its 0-based position among the stored pictures that yield an address;
// the list of a dynamic's pictures, the media timeline and the picture download all count this
// way, never in the stored `pic` array. Where an object's members are taken one after another,
// they come in ascending byte-wise order of their keys ("0", "1", "11", "14", "2").
//
// Every function is pure and never fails: a missing column, text that is not JSON or a member of
// an unexpected kind yields the empty result at the level where it occurs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaloom {

// The addresses of one picture, in the order a download tries them; never empty, no repeats.
using CandidateList = std::vector<std::string>;

// One candidate list per picture of "/picdata/pic" that yields an address, in array order.
std::vector<CandidateList> picture_candidates(std::optional<std::string_view> pictures_json);
// The first candidate of each picture of `picture_candidates`.
// Read without building the document, for pages that list many dynamics.
std::vector<std::string> picture_urls(std::optional<std::string_view> pictures_json);
// The addresses of one picture element: the trimmed `url` of each `photourl` entry (an array in
// order, an object in key order), then "/busi_param/-1"; blanks dropped, "//" addresses made
// absolute, repeats dropped. None when no address is left or the element has no `photourl`.
std::optional<CandidateList> photo_candidates(const nlohmann::json& element);
// "https:" in front of an address that begins with "//"; any other address unchanged.
std::string absolute_media_url(std::string_view address);

// `videourl`, then the `url` of each `videourls` member in key order, each exactly as stored and
// once. The first entry is the dynamic's video address.
std::vector<std::string> video_urls(std::optional<std::string_view> video_json);
// The same counts from the parsed blocks (as the ingest holds them before storing their text):
// the pictures that yield an address, and whether the block yields a video address.
std::size_t picture_count(const nlohmann::json& pictures_block);
bool has_video_address(const nlohmann::json& video_block);

// "/coverurl/0/url" exactly as stored; else, for an object `coverurl`, the first text `url` of its
// members in key order; else none.
std::optional<std::string> video_cover_url(std::optional<std::string_view> video_json);

}  // namespace tessaloom
