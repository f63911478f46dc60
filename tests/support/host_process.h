#pragma once
// Runs tessaloom-host as a child process on a free loopback port.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/endpoints.h"

namespace tessaloom::testing {

class HostProcess {
 public:
  // Starts the host with fresh data and cache folders and waits for its first output line.
  explicit HostProcess(std::vector<std::string> extra_args = {});
  // Starts the host on the "data" and "cache" folders under `root`, which the caller keeps: a
  // restart on the same archive.
  HostProcess(std::filesystem::path root, std::vector<std::string> extra_args);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The folder holding the host's "data" and "cache" folders.
  const std::filesystem::path& root() const { return root_; }
  // Waits for the process to end; its exit code, or none on time-out, on a signal or when the
  // process was reaped elsewhere.
  std::optional<int> wait_exit(int timeout_ms);
  // Sends SIGKILL, as a crash would end it; the process is reaped when this object goes, and its
  // end by the signal is no failure. May be called from another thread while the test talks to
  // the host.
  void kill_now();
  // Asks the host to end (SIGTERM) and waits for it; its exit code as wait_exit answers it. The
  // host takes the application down before it ends, so that under AddressSanitizer its leak
  // check runs, and a leak ends it with code 1 after the leak report.
  std::optional<int> stop(int timeout_ms = kStopTimeoutMs);
  // A host still running when the test ends is stopped; when it ends with another code than 0,
  // by a signal or not in time, the test fails.
  static constexpr int kStopTimeoutMs = 30'000;

 private:
  void start(std::vector<std::string> extra_args);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string first_line_;
  bool ended_by_signal_ = false;
  std::atomic<bool> killed_{false};
  std::filesystem::path root_;
  bool owns_root_ = true;
};

// Writes `endpoints` as a file for the host's --endpoints option; empty ones keep the production value.
void write_endpoints_file(const std::filesystem::path& file, const Endpoints& endpoints);

}  // namespace tessaloom::testing
