/*
 * Starts tessaloom-host with posix_spawn, learns its port from its first line of output, and on
 * destruction stops it and turns an unclean end into a test failure. start passes port 0 and the
 * data and cache folders under root_, then blocks until the child writes a newline or closes its
 * stdout. The destructor only reaps a process ended by kill_now; otherwise it sends SIGTERM
 * through stop and wait_exit, and uses SIGKILL when that wait runs out. A root made by the first
 * constructor is deleted at the end, while a caller's root is kept.
 */
#include "support/host_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_app.h"

// Passed to posix_spawn so the host inherits the test's environment.
extern char** environ;

namespace tessaloom::testing {

HostProcess::HostProcess(std::vector<std::string> extra_args) : root_(make_temp_dir("tessaloom-host")) {
  start(std::move(extra_args));
}

HostProcess::HostProcess(std::filesystem::path root, std::vector<std::string> extra_args)
    : root_(std::move(root)), owns_root_(false) {
  start(std::move(extra_args));
}

void HostProcess::start(std::vector<std::string> extra_args) {
  std::vector<std::string> args = {
      TESSALOOM_HOST_BINARY,     "--port", "0", "--data-dir", (root_ / "data").string(), "--cache-dir",
      (root_ / "cache").string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end of file when the child closes its stdout
  // or exits, rather than blocking for good.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the host");
  }
  // Reads one byte at a time up to the first newline, which is not kept; a child that ends first
  // leaves what was read so far.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line_.push_back(c);
  close(out[0]);
  // The port is the number after the last colon, so a line ending in ":41235" gives 41235; with no
  // colon, port_ stays 0, which HostAgainstFake treats as a failed start.
  const auto colon = first_line_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(first_line_.c_str() + colon + 1);
}

HostProcess::~HostProcess() {
  // After kill_now, an end by SIGKILL is expected, so the process is only reaped and nothing is
  // reported.
  if (pid_ > 0 && killed_.load()) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (pid_ > 0) {
    const auto code = stop();
    // A pid that is still set means wait_exit ran out of time without reaping the process.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ADD_FAILURE() << "tessaloom-host did not end within " << kStopTimeoutMs / 1000 << " s of SIGTERM";
    } else if (code.value_or(0) != 0) {
      ADD_FAILURE() << "tessaloom-host ended with exit code " << *code
                    << " when stopped (under AddressSanitizer, a leak report above ends it with code 1)";
    } else if (ended_by_signal_) {
      ADD_FAILURE() << "tessaloom-host was ended by a signal when stopped";
    }
  }
  if (!owns_root_) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void HostProcess::kill_now() {
  killed_.store(true);
  if (pid_ > 0) kill(pid_, SIGKILL);
}

std::optional<int> HostProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;  // waitpid(-1) would take any child
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG with 20 ms sleeps keeps the time limit; the default 30000 ms gives about 1500 polls.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done < 0) {  // reaped elsewhere: nothing left to wait for
      pid_ = -1;
      return std::nullopt;
    }
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      ended_by_signal_ = WIFSIGNALED(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<int> HostProcess::stop(int timeout_ms) {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return wait_exit(timeout_ms);
}

void write_endpoints_file(const std::filesystem::path& file, const Endpoints& endpoints) {
  const nlohmann::json all = endpoints_to_json(endpoints);
  nlohmann::json overrides = nlohmann::json::object();
  // Empty values are left out, so the host keeps its own values for them; get_ref throws unless
  // every value is a string.
  for (const auto& [key, value] : all.items())
    if (!value.get_ref<const std::string&>().empty()) overrides[key] = value;
  std::ofstream(file) << overrides.dump();
}

}  // namespace tessaloom::testing
