#pragma once
// Rows written straight into a test application's archive, for the tests of what reads them.

#include <cstdint>
#include <optional>
#include <string>

#include "support/test_app.h"

namespace tessaloom::testing {

struct DynamicRow {
  std::string owner = "10001";
  std::string cell_id = "cell";
  std::int64_t published_at = 1'700'000'000;
  std::string category = "self";
  std::optional<std::string> pictures_json;
  std::optional<std::string> video_json;
};

struct EventRow {
  std::string owner = "10001";
  std::string feed_key;  // unique per owner; made from a counter when empty
  std::optional<std::string> cell_id = "cell";
  std::int64_t event_type = 217;
  std::int64_t event_time = 1'700'000'000;
  std::optional<std::string> actor_uin;
  std::optional<std::string> actor_name;
};

// The new row's id.
std::int64_t insert_dynamic(TestApp& t, const DynamicRow& row);
// The event row, counted in the interactor totals as the ingest counts it.
void insert_event(TestApp& t, const EventRow& row);

// A picture block whose pictures each have the one address given.
std::string pictures_block(const std::vector<std::string>& addresses);
// A picture block of one picture with these addresses, in this order.
std::string one_picture_block(const std::vector<std::string>& addresses);
// A video block with these addresses: the first as `videourl`, the others in `videourls`.
std::string video_block(const std::vector<std::string>& addresses);

}  // namespace tessaloom::testing
