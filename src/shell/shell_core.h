#pragma once
// What every shell does the same way: it holds the program's command hook, its exit hook, the
// registered plugins, the task pool and the page's facilities once; it decides by one rule which
// page may call commands and facilities; it decodes the page's messages and turns configured
// windows into window specs. Each shell adds only its platform steps: carrying the page's messages in and the
// answers out, windows, cookies and the address schemes.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "lib/endpoints.h"
#include "lib/executor.h"
#include "lib/result.h"
#include "shell/command.h"
#include "shell/page_facilities.h"
#include "shell/shell.h"

namespace tessaloom::shell {

// Where a call from a page came from, as the platform saw it: the window it was sent from (empty
// when that window is gone) and the address of the page shown there.
struct PageCaller {
  std::string window_label;
  std::string page_url;
};

// The page's command message {command, args}: the command a non-empty string, the arguments an
// object; absent or null arguments are an empty object, arguments of another shape are handed
// on as they are (the command hook answers them).
struct CommandMessage {
  std::string name;
  nlohmann::json args;
};
Result<CommandMessage> decode_command_message(const nlohmann::json& message);

// The page's facility message {facility, args}: the facility a string; arguments that are not an
// object are an empty object.
struct FacilityMessage {
  std::string name;
  nlohmann::json args;
};
Result<FacilityMessage> decode_facility_message(const nlohmann::json& message);

// The window a configured window opens as; an unset size is 1180 x 760.
WindowSpec window_spec(const config::WindowConfig& config);

// The shells' texts for windows.
std::string no_window_text(const std::string& label);
std::string window_exists_text(const std::string& label);

class ShellCore {
 public:
  // `endpoints` gives the hosts of the page's fetch allow-list and of the Qzone window.
  explicit ShellCore(Endpoints endpoints);

  const Endpoints& endpoints() const { return endpoints_; }

  // Start-up registrations; every method may be called from any thread.
  void register_plugin(Plugin plugin);  // recorded once, in order
  std::vector<Plugin> plugins() const;
  bool has_plugin(Plugin plugin) const;
  void set_task_executor(Executor executor);
  void set_command_handler(CommandHandler handler);
  void set_exit_hook(std::function<void()> hook);
  // Runs the exit hook, if one is set: each shell's run() calls this once its loop has ended,
  // before it waits for the calls under way.
  void run_exit_hook() const;

  // Builds the page's facilities for the application's own pages at `app_origin` (such as
  // "tessaloom://localhost/"), with the plugins and the task pool registered so far. Called once
  // at start, before any page can call.
  void start_facilities(Shell& shell, FacilityPlatform& platform, const std::string& version, std::string app_origin);
  bool facilities_started() const { return facilities_ != nullptr; }

  // The one rule for commands and facilities: only the application's own page in the main
  // window may call them.
  bool admits(const PageCaller& caller) const;

  // One command message from a page: admitted, decoded and handed to the command hook, whose
  // exceptions are answered. Every call is answered through the resolver (possibly later, from
  // another thread); false when the hook does not know the command (answered with the
  // not-found text).
  bool call_command(const PageCaller& caller, const nlohmann::json& message, const Resolver& resolver);
  // Hands a call straight to the command hook; false when the hook does not handle it.
  bool invoke(Invocation call) const;

  // One facility message from a page; answered through the resolver.
  void call_facility(const PageCaller& caller, const nlohmann::json& message, const Resolver& resolver);

  // The script that runs in every page of the main window before its own: the page's addresses
  // and, with OsInfo, the operating-system report.
  std::string page_start_script() const;

 private:
  const Endpoints endpoints_;
  mutable std::mutex mutex_;
  CommandHandler handler_;
  std::function<void()> exit_hook_;
  std::vector<Plugin> plugins_;
  Executor task_executor_;
  // Set once at start, before the page can call.
  std::string app_origin_;
  std::unique_ptr<PageFacilities> facilities_;
};

}  // namespace tessaloom::shell
