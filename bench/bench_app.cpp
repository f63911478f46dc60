/*
 * Builds a BenchApp in a folder of its own under the system temporary directory, with fixed data
 * and cache folders, a clock held at one instant and a login state for the production endpoints.
 * The destructor releases the archive file and deletes the whole folder.
 */
#include "bench_app.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "archive/connection_pool.h"

namespace tessaloom::bench {
namespace {

std::filesystem::path make_bench_dir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("tessaloom-bench-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

shell::HeadlessOptions options_under(const std::filesystem::path& root) {
  shell::HeadlessOptions options;
  options.data_dir = root / "data";
  options.cache_dir = root / "cache";
  return options;
}

}  // namespace

// Members are built in declaration order, so root exists before the shell reads it.
BenchApp::BenchApp()
    : root(make_bench_dir()),
      shell(options_under(root)),
      clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000))),
      login(std::move(new_login_state(production_endpoints())).value()),
      store([this] { return shell.app_data_dir(); }, clock),
      app{shell, tasks, clock, archive, *login, recycle, store} {}

BenchApp::~BenchApp() {
  release_archive_database_file(data_dir() / kArchiveDatabaseFile);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void BenchApp::sign_in(LoginSession session) {
  std::lock_guard lock(login->session_mutex);
  login->session = std::move(session);
}

}  // namespace tessaloom::bench
