#pragma once
// An application handle over the headless shell, with virtual time, for in-process tests.

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/dispatcher.h"
#include "lib/task_runner.h"
#include "shell/headless/headless_shell.h"

namespace tessaloom::testing {

std::filesystem::path make_temp_dir(const std::string& prefix);

struct TestApp {
  explicit TestApp(Endpoints endpoints_in = production_endpoints(), TaskRunnerLimits task_limits = {},
                   ThreadStarter start_worker = start_thread);
  ~TestApp();

  std::filesystem::path root;
  Endpoints endpoints;
  shell::HeadlessShell shell;
  ManualClock clock;
  ArchiveState archive;
  std::unique_ptr<QLoginState> login;
  RecycleAuthState recycle;
  ArchiveStore store;
  TaskRunner tasks;  // destroyed before the states, so running tasks finish first
  App app;

  // Calls a command through the dispatcher and waits for its answer; none when not handled.
  std::optional<shell::CommandAnswer> call(const std::string& name, nlohmann::json args = nlohmann::json::object());
  // Calls a command as the page does and leaves its answer to come; none when not handled.
  std::optional<std::future<shell::CommandAnswer>> call_later(const std::string& name,
                                                              nlohmann::json args = nlohmann::json::object());
};

}  // namespace tessaloom::testing
