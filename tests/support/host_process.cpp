#include "support/host_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_app.h"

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
  std::vector<std::string> args = {TESSALOOM_HOST_BINARY, "--port", "0",
                                   "--data-dir", (root_ / "data").string(),
                                   "--cache-dir", (root_ / "cache").string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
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
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the host");
  }
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line_.push_back(c);
  close(out[0]);
  const auto colon = first_line_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(first_line_.c_str() + colon + 1);
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!owns_root_) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void HostProcess::kill_now() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

std::optional<int> HostProcess::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void write_endpoints_file(const std::filesystem::path& file, const Endpoints& endpoints) {
  const nlohmann::json all = {
      {"qzoneDesktop", endpoints.qzone_desktop},
      {"qzoneH5", endpoints.qzone_h5},
      {"qzoneMobileFeed", endpoints.qzone_mobile_feed},
      {"qzoneWebLogin", endpoints.qzone_web_login},
      {"qqLoginService", endpoints.qq_login_service},
      {"qqLoginPage", endpoints.qq_login_page},
      {"qzoneSigCheck", endpoints.qzone_sig_check},
      {"qzonePhotoService", endpoints.qzone_photo_service},
      {"qqServiceDomain", endpoints.qq_service_domain},
      {"qqPictureCdnDomain", endpoints.qq_picture_cdn_domain},
      {"qqAvatar", endpoints.qq_avatar},
      {"qzoneAvatarStore", endpoints.qzone_avatar_store},
      {"qzonePhotoVideo", endpoints.qzone_photo_video},
      {"qzonePhotoStoreDomain", endpoints.qzone_photo_store_domain},
  };
  nlohmann::json overrides = nlohmann::json::object();
  for (const auto& [key, value] : all.items())
    if (!value.get_ref<const std::string&>().empty()) overrides[key] = value;
  std::ofstream(file) << overrides.dump();
}

}  // namespace tessaloom::testing
