#include "archive/browse/media_urls.h"

#include <algorithm>

#include "archive/json_text.h"
#include "lib/json_reader.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

using nlohmann::json;

json parse_stored(std::optional<std::string_view> text) {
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
  for_each_address(element, [&first](const std::string& address) {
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

// The `url` of an entry when it is a string, read from the text; of repeated keys the last.
std::optional<std::string> read_entry_url(JsonReader& reader) {
  std::optional<std::string> url;
  reader.read_object([&](std::string_view key) {
    if (key == "url") url = reader.read_string();
  });
  return url;
}

// first_address of a picture element read from the text.
std::optional<std::string> read_first_address(JsonReader& reader) {
  bool has_photourl = false;
  // An object's entries are taken in key order; an array's keep their order (empty keys).
  std::vector<std::pair<std::string, std::optional<std::string>>> entries;
  std::optional<std::string> extra;
  reader.read_object([&](std::string_view key) {
    if (key == "photourl") {
      has_photourl = true;
      entries.clear();
      if (reader.peek() == JsonReader::Kind::Array) {
        reader.read_array([&] { entries.emplace_back(std::string(), read_entry_url(reader)); });
        return;
      }
      const bool keyed = reader.read_object([&](std::string_view size) {
        auto url = read_entry_url(reader);
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == size; });
        if (same != entries.end()) same->second = std::move(url);
        else entries.emplace_back(std::string(size), std::move(url));
      });
      if (keyed)
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else if (key == "busi_param") {
      extra.reset();
      reader.read_object([&](std::string_view key) {
        if (key == "-1") extra = reader.read_string();
      });
    }
  });
  if (!has_photourl) return std::nullopt;
  for (const auto& [size, url] : entries)
    if (url)
      if (std::string address = trimmed_address(*url); !address.empty()) return absolute_media_url(address);
  if (extra)
    if (std::string address = trimmed_address(*extra); !address.empty()) return absolute_media_url(address);
  return std::nullopt;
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

std::vector<CandidateList> picture_candidates(std::optional<std::string_view> pictures_json) {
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

std::vector<std::string> picture_urls(std::optional<std::string_view> pictures_json) {
  // Read in one pass without building the document: of each picture only its first address.
  std::vector<std::string> urls;
  if (!pictures_json) return urls;
  JsonReader reader(*pictures_json);
  reader.read_object([&](std::string_view key) {
    if (key != "picdata") return;
    urls.clear();
    reader.read_object([&](std::string_view key) {
      if (key != "pic") return;
      urls.clear();
      reader.read_array([&] {
        if (auto first = read_first_address(reader)) urls.push_back(std::move(*first));
      });
    });
  });
  if (!reader.finish()) urls.clear();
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

std::vector<std::string> video_urls(std::optional<std::string_view> video_json) {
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

std::optional<std::string> video_cover_url(std::optional<std::string_view> video_json) {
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
