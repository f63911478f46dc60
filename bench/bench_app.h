#pragma once
// The application's parts over a folder of their own, assembled as the program assembles them but
// without a window or a command dispatcher: the archive store and the clock for the functions that
// take them, and the application handle for the commands.

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "archive/archive_state.h"
#include "archive/store.h"
#include "lib/clock.h"
#include "lib/task_runner.h"
#include "qlogin/login_state.h"
#include "qzone/recycle_auth_state.h"
#include "shell/headless/headless_shell.h"

namespace tessaloom::bench {

struct BenchApp {
  BenchApp();
  ~BenchApp();  // removes the folder
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  std::filesystem::path root;  // a new folder under the system's temporary folder
  shell::HeadlessShell shell;  // application data in root/data, cache in root/cache
  ManualClock clock;
  ArchiveState archive;
  std::unique_ptr<QLoginState> login;
  RecycleAuthState recycle;
  ArchiveStore store;
  TaskRunner tasks;  // destroyed before the states, so running tasks finish first
  App app;

  // The application-data folder, where the archive file lives.
  std::filesystem::path data_dir() const { return root / "data"; }
  // Puts `session` into the login state, under its lock.
  void sign_in(LoginSession session);
};

}  // namespace tessaloom::bench
