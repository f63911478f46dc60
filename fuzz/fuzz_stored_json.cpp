// The stored JSON blocks that browsing reads back: the first byte picks the reader, the rest is
// the stored text.
//   'p'  a picture block (cell_pic): picture_candidates, picture_urls
//   'v'  a video block (cell_video): video_urls, video_cover_url
//   'c'  a comment block (cell_comment) of a comment event row; its first line is the row's
//        event summary, the rest the block
#include <algorithm>

#include "archive/browse/media_urls.h"
#include "archive/browse/stored_comments.h"
#include "fuzz/fuzz_support.h"

using namespace tessaloom;

namespace {

using nlohmann::json;

json parsed_block(const std::string& text) { return json::parse(text, nullptr, false); }

template <class T>
bool no_repeats(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

void check_pictures(const std::string& text) {
  const auto pictures = picture_candidates(text);
  const auto urls = picture_urls(text);
  fuzz::require(urls.size() == pictures.size(), "one first address per picture");
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const CandidateList& candidates = pictures[i];
    fuzz::require(!candidates.empty(), "a picture has an address");
    fuzz::require(candidates.front() == urls[i], "the picture's address is its first candidate");
    fuzz::require(no_repeats(candidates), "a picture lists each address once");
    for (const std::string& candidate : candidates) {
      fuzz::require(!candidate.empty(), "no blank candidate");
      fuzz::require(!candidate.starts_with("//"), "every candidate is absolute");
    }
  }
  // The ingest counts the parsed block; browsing reads the stored text: both see the same pictures.
  if (const json block = parsed_block(text); !block.is_discarded())
    fuzz::require(picture_count(block) == pictures.size(), "the parsed block counts the stored pictures");
}

void check_video(const std::string& text) {
  const auto urls = video_urls(text);
  fuzz::require(no_repeats(urls), "each video address once");
  (void)video_cover_url(text);
  if (const json block = parsed_block(text); !block.is_discarded())
    fuzz::require(has_video_address(block) == !urls.empty(), "the parsed block has the stored video");
}

void check_comment(std::string_view input) {
  const auto [summary, block] = fuzz::first_line_and_rest(input);
  const OptionalText event_summary = summary.empty() ? OptionalText() : OptionalText(std::string(summary));
  const ArchivedComment comment =
      comment_from_event_row(std::string(block), std::string("10002"), std::string("乙"), event_summary, 1'750'000'000);
  fuzz::require(!comment.content.empty(), "a comment has a text");
  for (const auto& reply : comment.replies) fuzz::require(!reply.content.empty(), "a reply has a text");

  // The same row read twice merges into one comment that gains nothing.
  std::vector<ArchivedComment> list;
  add_comment(list, comment);
  add_comment(list, comment);
  fuzz::require(list.size() == 1, "a repeated row merges");
  fuzz::require(list.front().replies.size() == comment.replies.size(), "a repeated row adds no reply");
  fuzz::require(std::is_sorted(list.front().replies.begin(), list.front().replies.end(),
                               [](const auto& a, const auto& b) { return a.created_at < b.created_at; }),
                "replies in time order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  switch (data[0]) {
    case 'p': check_pictures(std::string(rest)); break;
    case 'v': check_video(std::string(rest)); break;
    case 'c': check_comment(rest); break;
    default: break;
  }
  return 0;
}
