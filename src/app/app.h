#pragma once
// The application handle that commands receive: the shell, the runtime, the clock, the
// three managed states and the archive store, all living for the whole process.

#include "archive/archive_state.h"
#include "archive/store.h"
#include "lib/clock.h"
#include "lib/task_runner.h"
#include "qlogin/login_state.h"
#include "qzone/recycle_auth_state.h"
#include "shell/shell.h"

namespace tessaloom {

struct App {
  shell::Shell& shell;
  TaskRunner& tasks;
  Clock& clock;
  ArchiveState& archive;
  QLoginState& login;
  RecycleAuthState& recycle;
  ArchiveStore& store;
};

}  // namespace tessaloom
