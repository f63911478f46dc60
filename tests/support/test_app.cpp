/*
 * Builds a whole in-process application over the headless shell, in a fresh temporary folder, with
 * a manual clock and a task runner, and routes the shell's commands into the dispatcher.
 * call_later hands a command to the shell with a resolver that fulfils a promise, and call waits
 * up to 30 s on that future. The destructor releases the archive database file before it deletes
 * the folder.
 */
#include "support/test_app.h"

#include "archive/database.h"

#include <atomic>
#include <chrono>
#include <random>

namespace tessaloom::testing {

// A random number plus a counter shared by the whole process keeps names apart within one run and
// between runs, for example "tessaloom-test-<random>-0".
std::filesystem::path make_temp_dir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             (prefix + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {
shell::HeadlessOptions options_under(const std::filesystem::path& root) {
  shell::HeadlessOptions options;
  options.data_dir = root / "data";
  options.cache_dir = root / "cache";
  return options;
}
}  // namespace

// Members are built in declaration order: root before shell, whose folders lie under it, and
// endpoints before login; value() throws if new_login_state failed.
TestApp::TestApp(Endpoints endpoints_in, TaskRunnerLimits task_limits, ThreadStarter start_worker)
    : root(make_temp_dir("tessaloom-test")),
      endpoints(std::move(endpoints_in)),
      shell(options_under(root)),
      clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000))),
      login(std::move(new_login_state(endpoints)).value()),
      store(
          [this] {
  // The store gets the folder through this lambda, which reads it from the shell each time.
  return shell.app_data_dir();
          },
          clock),
tasks(task_limits, std::move(start_worker)), app{shell, tasks, clock, archive, *login, recycle, store} {
  (void)shell.create_window({"main", "index.html", "Tessaloom · Brindlemark 出品", 1180, 760, true, ""});
  shell.set_command_handler([this](shell::Invocation call) { return command_dispatcher(app, std::move(call)); });
}

TestApp::~TestApp() {
  release_archive_database_file(root / "data" / kArchiveDatabaseFile);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::optional<std::future<shell::CommandAnswer>> TestApp::call_later(const std::string& name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<shell::CommandAnswer>>();
  auto future = promise->get_future();
  shell::Invocation invocation{name, std::move(args), "main", shell::Resolver([promise](shell::CommandAnswer a) {
                                 promise->set_value(std::move(a));
                               })};
  // false means the command was not handled; the promise is dropped without a value.
  if (!shell.invoke(std::move(invocation))) return std::nullopt;
  return future;
}

std::optional<shell::CommandAnswer> TestApp::call(const std::string& name, nlohmann::json args) {
  auto future = call_later(name, std::move(args));
  if (!future) return std::nullopt;
  // A time-out gives an error answer instead of none, so the test sees an answer it can report.
  if (future->wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return shell::answer_error("test: no answer within 30 s");
  return future->get();
}

}  // namespace tessaloom::testing
