#include "app/run_application.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app.h"
#include "app/dispatcher.h"
#include "config/app_config.h"
#include "shell/embedded_assets.h"

namespace tessaloom {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const shell::EmbeddedFrontend* frontend = nullptr;
  std::optional<config::AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = config::build_generated_context(*job->frontend);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
config::AppContext build_context_on_own_thread(const shell::EmbeddedFrontend& frontend) {
  ContextJob job;
  job.frontend = &frontend;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("tessaloom: the generated context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

[[noreturn]] void end_process(int code) {
  // Running tasks end with the process; nothing waits for them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int run_application(shell::Shell& shell, const Endpoints& endpoints, ApplicationEnd end) {
  auto login = new_login_state(endpoints);
  if (!login) {
    std::fprintf(stderr, "tessaloom: %s\n", login.error().c_str());
    if (end == ApplicationEnd::exit_process) end_process(1);
    return 1;
  }
  // With ApplicationEnd::exit_process none of these is ever destroyed: the process ends first.
  ArchiveState archive;
  const std::unique_ptr<QLoginState> login_state = std::move(login).value();
  RecycleAuthState recycle;
  auto tasks = std::make_unique<TaskRunner>();
  ArchiveStore store([&shell] { return shell.app_data_dir(); }, system_clock());
  App app{shell, *tasks, system_clock(), archive, *login_state, recycle, store};
  shell.set_task_executor(tasks->executor());

  using shell::Plugin;
  for (Plugin plugin : {Plugin::PageHttp, Plugin::OsInfo, Plugin::Dialog, Plugin::FileSystem, Plugin::Opener})
    shell.register_plugin(plugin);

  shell.set_command_handler([&app](shell::Invocation call) { return command_dispatcher(app, std::move(call)); });
  // Asked to end, the shell first stops an archive run or a batch retry (at its next check: a
  // pause between pages ends at once), so that the end never waits for one to finish; every
  // other task ends on its own.
  shell.set_exit_hook([&archive] {
    cancel_feed_archive(archive);
    system_clock().wake_all();
  });

  const config::AppContext context = build_context_on_own_thread(shell::embedded_frontend());

  auto ran = shell.run(context);
  if (!ran) std::fprintf(stderr, "tessaloom: error while running the application: %s\n", ran.error().c_str());
  const int code = ran ? *ran : 1;
  if (end == ApplicationEnd::exit_process) end_process(code);

  // The exit hook has stopped a run or a batch retry; the tasks still under way are waited for.
  shell.set_command_handler(nullptr);
  shell.set_exit_hook(nullptr);
  tasks.reset();
  return code;
}

}  // namespace tessaloom
