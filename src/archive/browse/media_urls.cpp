#include "archive/browse/media_urls.h"

#include <algorithm>

#include "archive/json_text.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

using nlohmann::json;

json parse_stored(const std::optional<std::string>& text) {
  if (!text) return json(json::value_t::discarded);
  return json::parse(*text, nullptr, false);
}

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parsed JSON texts are valid UTF-8, so an address that starts and ends with a visible ASCII
// character needs no decoding to be trimmed.
std::string trimmed_address(const std::string& text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first < 0x80 && last < 0x80 && !is_ascii_blank(text.front()) && !is_ascii_blank(text.back())) return text;
  }
  return trim_white_space(text);
}

// The `url` of an entry when it is a text.
const std::string* entry_url(const json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return nullptr;
  return &url->get_ref<const std::string&>();
}

// Calls `take` with each non-blank address of a picture element, trimmed, in the order of its
// candidates, until `take` answers false. An element without `photourl` has none.
template <class Take>
void for_each_address(const json& element, Take take) {
  if (!element.is_object()) return;
  const auto photourl = element.find("photourl");
  if (photourl == element.end()) return;
  // Arrays and objects alike iterate their values in order; an object's keys are sorted.
  if (photourl->is_array() || photourl->is_object())
    for (const json& entry : *photourl)
      if (const std::string* url = entry_url(entry))
        if (std::string address = trimmed_address(*url); !address.empty() && !take(std::move(address))) return;
  if (const json* extra = json_pointer_find(element, "/busi_param/-1"); extra && extra->is_string())
    if (std::string address = trimmed_address(extra->get_ref<const std::string&>()); !address.empty())
      take(std::move(address));
}

// The first candidate of a picture element: its first address, made absolute.
std::optional<std::string> first_address(const json& element) {
  std::optional<std::string> first;
  for_each_address(element, [&first](std::string address) {
    first = absolute_media_url(address);
    return false;
  });
  return first;
}

// The "/picdata/pic" array of a picture block, or none.
const json* picture_list(const json& root) {
  if (root.is_discarded()) return nullptr;
  const json* list = json_pointer_find(root, "/picdata/pic");
  return list && list->is_array() ? list : nullptr;
}

}  // namespace

std::string absolute_media_url(std::string_view address) {
  if (address.starts_with("//")) return "https:" + std::string(address);
  return std::string(address);
}

std::optional<CandidateList> photo_candidates(const json& element) {
  CandidateList candidates;
  for_each_address(element, [&candidates](std::string address) {
    address = absolute_media_url(address);
    // A picture has a handful of addresses: a look through the list beats a set.
    if (std::find(candidates.begin(), candidates.end(), address) == candidates.end())
      candidates.push_back(std::move(address));
    return true;
  });
  if (candidates.empty()) return std::nullopt;
  return candidates;
}

std::vector<CandidateList> picture_candidates(const std::optional<std::string>& pictures_json) {
  std::vector<CandidateList> pictures;
  const json root = parse_stored(pictures_json);
  const json* list = picture_list(root);
  if (!list) return pictures;
  for (const json& element : *list)
    if (auto candidates = photo_candidates(element)) pictures.push_back(std::move(*candidates));
  return pictures;
}

std::size_t picture_count(const json& pictures_block) {
  const json* list = picture_list(pictures_block);
  if (!list) return 0;
  std::size_t count = 0;
  for (const json& element : *list) count += first_address(element) ? 1 : 0;
  return count;
}

std::vector<std::string> picture_urls(const std::optional<std::string>& pictures_json) {
  // The first candidate of each picture, without building the rest of its list.
  std::vector<std::string> urls;
  const json root = parse_stored(pictures_json);
  const json* list = picture_list(root);
  if (!list) return urls;
  for (const json& element : *list)
    if (auto first = first_address(element)) urls.push_back(std::move(*first));
  return urls;
}

bool has_video_address(const json& video_block) {
  if (!video_block.is_object()) return false;
  if (const auto videourl = video_block.find("videourl"); videourl != video_block.end() && videourl->is_string())
    return true;
  const auto videourls = video_block.find("videourls");
  if (videourls == video_block.end() || !videourls->is_object()) return false;
  for (const json& entry : *videourls)
    if (entry_url(entry)) return true;
  return false;
}

std::vector<std::string> video_urls(const std::optional<std::string>& video_json) {
  std::vector<std::string> urls;
  const json root = parse_stored(video_json);
  if (!root.is_object()) return urls;
  if (const auto videourl = root.find("videourl"); videourl != root.end() && videourl->is_string())
    urls.push_back(videourl->get<std::string>());
  const auto videourls = root.find("videourls");
  if (videourls == root.end() || !videourls->is_object()) return urls;
  for (const json& entry : *videourls) {
    const std::string* url = entry_url(entry);
    if (!url) continue;
    bool repeated = false;
    for (const std::string& earlier : urls) repeated = repeated || earlier == *url;
    if (!repeated) urls.push_back(*url);
  }
  return urls;
}

std::optional<std::string> video_cover_url(const std::optional<std::string>& video_json) {
  const json root = parse_stored(video_json);
  if (root.is_discarded()) return std::nullopt;
  if (const json* first = json_pointer_find(root, "/coverurl/0/url"); first && first->is_string())
    return first->get<std::string>();
  const json* cover = json_pointer_find(root, "/coverurl");
  if (!cover || !cover->is_object()) return std::nullopt;
  for (const json& entry : *cover)
    if (const std::string* url = entry_url(entry)) return *url;
  return std::nullopt;
}

}  // namespace tessaloom
