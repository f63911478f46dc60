#pragma once
// Whole files read and written by tests.

#include <filesystem>
#include <string>

namespace tessaloom::testing {

std::string read_file(const std::filesystem::path& path);
// Writes the file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tessaloom::testing
