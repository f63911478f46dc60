/*
 * Reads and writes whole files as raw bytes, without newline translation; writing first creates
 * the parent folders, then replaces any existing file.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace tessaloom::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tessaloom::testing
