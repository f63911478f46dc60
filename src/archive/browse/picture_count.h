#pragma once
// How many pictures of a picture block have an address: the length of `picture_urls` of its
// text, counted from the parsed block. The ingest stores it beside the block, so that the
// overview totals need not read every block again.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tessaloom {

std::uint64_t picture_url_count(const nlohmann::json& block);

}  // namespace tessaloom
