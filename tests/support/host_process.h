#pragma once
// Runs tessaloom-host as a child process on a free loopback port.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::testing {

class HostProcess {
 public:
  // Starts the host with fresh data and cache folders and waits for its first output line.
  explicit HostProcess(std::vector<std::string> extra_args = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  // The folder holding the host's "data" and "cache" folders.
  const std::filesystem::path& root() const { return root_; }
  // Waits for the process to end; its exit code, or none on time-out or signal.
  std::optional<int> wait_exit(int timeout_ms);
  // Asks the host to end (SIGTERM) and waits for it; its exit code as wait_exit answers it. The
  // host takes the application down before it ends, so that under AddressSanitizer its leak
  // check runs, and a leak ends it with code 1 after the leak report.
  std::optional<int> stop(int timeout_ms = kStopTimeoutMs);
  // A host still running when the test ends is stopped; unless it ends with code 0 in time, the
  // test fails.
  static constexpr int kStopTimeoutMs = 30'000;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string first_line_;
  std::filesystem::path root_;
};

}  // namespace tessaloom::testing
