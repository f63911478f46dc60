// The page's wrappers (web/src/api/qzone.ts) are checked against a JSON copy of the command table,
// web/src/api/commandTable.json. This test keeps that copy equal to the table. After a change to
// the table, rewrite the copy with
//   TESSALOOM_WRITE_COMMAND_TABLE=1 build/tests/tessaloom_tests --gtest_filter='CommandTableCopy.*'
// and let the page's contract test (commandTable.test.ts) show which wrapper has to follow.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"

namespace tessaloom {
namespace {

const char* const kCopyPath = TESSALOOM_SOURCE_DIR "/web/src/api/commandTable.json";

const char* arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::U32: return "U32";
    case ArgKind::U64: return "U64";
    case ArgKind::I32: return "I32";
    case ArgKind::I64: return "I64";
    case ArgKind::Text: return "Text";
    case ArgKind::TextArray: return "TextArray";
    case ArgKind::I64Array: return "I64Array";
  }
  return "?";
}

// One line per command keeps a change to the table a one-line change to the copy.
std::string command_table_text() {
  std::string text = "[\n";
  const auto& table = command_table();
  for (size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& spec = table[i];
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const ArgSpec& arg : spec.args)
      args.push_back({{"key", arg.key}, {"kind", arg_kind_name(arg.kind)}, {"optional", arg.optional}});
    nlohmann::ordered_json command = {
        {"name", spec.name}, {"kind", spec.kind == CommandKind::Sync ? "sync" : "async"}, {"args", args}};
    text += "  " + command.dump() + (i + 1 < table.size() ? ",\n" : "\n");
  }
  return text + "]\n";
}

TEST(CommandTableCopy, PageCopyEqualsTheTable) {
  const std::string expected = command_table_text();
  if (const char* write = std::getenv("TESSALOOM_WRITE_COMMAND_TABLE"); write && std::string(write) == "1") {
    std::ofstream(kCopyPath, std::ios::binary) << expected;
  }
  std::ifstream file(kCopyPath, std::ios::binary);
  ASSERT_TRUE(file) << kCopyPath;
  const std::string copy{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(copy, expected) << kCopyPath
                            << " differs from the command table; rewrite it with TESSALOOM_WRITE_COMMAND_TABLE=1";
}

TEST(CommandTableCopy, CopyIsValidJsonWithEveryCommand) {
  const auto copy = nlohmann::json::parse(command_table_text());
  ASSERT_EQ(copy.size(), command_table().size());
  for (const auto& command : copy) {
    const CommandSpec* spec = find_command(command.at("name").get<std::string>());
    ASSERT_NE(spec, nullptr) << command.dump();
    EXPECT_EQ(command.at("args").size(), spec->args.size()) << spec->name;
  }
}

}  // namespace
}  // namespace tessaloom
