/*
 * Holds the state both shells share and turns the page's raw messages into command and facility
 * calls. Setters store the plugins, the task executor, the command handler and the exit hook under
 * one mutex. Readers copy a value out under that mutex and call it after unlocking, so a handler
 * or hook may call back into the core. start_facilities builds PageFacilities from what was
 * registered by then; until it runs, every facility call answers an error. Commands and facilities
 * are both answered through the resolver, with exceptions turned into error answers.
 */
#include "shell/shell_core.h"

#include <algorithm>
#include <exception>

namespace tessaloom::shell {

using nlohmann::json;

// The message needs an object with a non-empty string command. Absent or null args become an empty
// object, and any other type, such as an array, is passed on unchanged.
Result<CommandMessage> decode_command_message(const json& message) {
  const auto invalid = [] { return fail("无效的命令调用"); };
  if (!message.is_object()) return invalid();
  auto command = message.find("command");
  if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
    return invalid();
  CommandMessage decoded{command->get<std::string>(), json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) decoded.args = *args;
  return decoded;
}

// Unlike a command name, an empty facility name is accepted here; args that are not an object are
// replaced by an empty object.
Result<FacilityMessage> decode_facility_message(const json& message) {
  if (!message.is_object()) return fail("无效的平台功能调用");
  auto facility = message.find("facility");
  if (facility == message.end() || !facility->is_string()) return fail("无效的平台功能调用");
  FacilityMessage decoded{facility->get<std::string>(), json::object()};
  if (auto args = message.find("args"); args != message.end() && args->is_object()) decoded.args = *args;
  return decoded;
}

WindowSpec window_spec(const config::WindowConfig& config) {
  WindowSpec spec;
  spec.label = config.label;
  spec.url = config.page;
  spec.title = config.title;
  // A width or height of zero or less takes 1180 by 760; the minimums are copied as given.
  spec.width = config.width > 0 ? config.width : 1180;
  spec.height = config.height > 0 ? config.height : 760;
  spec.min_width = config.min_width;
  spec.min_height = config.min_height;
  spec.center = config.center;
  return spec;
}

std::string no_window_text(const std::string& label) { return "找不到窗口：" + label; }
std::string window_exists_text(const std::string& label) { return "窗口已存在：" + label; }

ShellCore::ShellCore(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}

void ShellCore::register_plugin(Plugin plugin) {
  std::lock_guard lock(mutex_);
  // Registering twice keeps one entry, in the position of the first registration.
  if (std::find(plugins_.begin(), plugins_.end(), plugin) == plugins_.end()) plugins_.push_back(plugin);
}

std::vector<Plugin> ShellCore::plugins() const {
  std::lock_guard lock(mutex_);
  return plugins_;
}

bool ShellCore::has_plugin(Plugin plugin) const {
  std::lock_guard lock(mutex_);
  return std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end();
}

void ShellCore::set_task_executor(Executor executor) {
  std::lock_guard lock(mutex_);
  task_executor_ = std::move(executor);
}

void ShellCore::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ShellCore::set_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  exit_hook_ = std::move(hook);
}

void ShellCore::run_exit_hook() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = exit_hook_;
  }
  // The hook is called after unlocking, so it may call the core's setters without deadlocking.
  if (hook) hook();
}

void ShellCore::start_facilities(Shell& shell, FacilityPlatform& platform, const std::string& version,
                                 std::string app_origin) {
  Executor background;
  {
    std::lock_guard lock(mutex_);
    background = task_executor_;
  }
  app_origin_ = std::move(app_origin);
  // plugins() takes the mutex itself, so it is called outside the locked block; plugins registered
  // after this call are not seen by the facilities.
  facilities_ = std::make_unique<PageFacilities>(shell, platform, endpoints_, version, app_origin_, plugins(),
                                                 std::move(background));
}

bool ShellCore::admits(const PageCaller& caller) const {
  return is_app_page_caller(caller.window_label, caller.page_url, app_origin_);
}

bool ShellCore::invoke(Invocation call) const {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  // When no handler is installed, the call counts as not handled.
  return handler && handler(std::move(call));
}

// Returns true for a refused or malformed call and for a handler that threw; it returns false only
// when the handler declined, and that call is then answered as not found.
bool ShellCore::call_command(const PageCaller& caller, const json& message, const Resolver& resolver) {
  if (!admits(caller)) {
    resolver.resolve(answer_error("拒绝执行：命令只能由应用自身页面调用"));
    return true;
  }
  Result<CommandMessage> decoded = decode_command_message(message);
  if (!decoded) {
    resolver.resolve(answer_error(decoded.error()));
    return true;
  }
  const std::string name = decoded->name;
  // The platform may call from inside a handler of its own (a GLib signal) that no exception
  // may leave.
  bool handled = false;
  try {
    handled = invoke(Invocation{name, std::move(decoded->args), caller.window_label, resolver});
  } catch (const std::exception& error) {
    resolver.resolve(answer_error(error.what()));
    return true;
  } catch (...) {
    resolver.resolve(answer_error("命令执行失败：" + name));
    return true;
  }
  if (!handled) resolver.resolve(answer_error(command_not_found_text(name)));
  return handled;
}

void ShellCore::call_facility(const PageCaller& caller, const json& message, const Resolver& resolver) {
  Result<FacilityMessage> decoded = decode_facility_message(message);
  // This error is also the answer when start_facilities has not run yet.
  if (!decoded || !facilities_) {
    resolver.resolve(answer_error("无效的平台功能调用"));
    return;
  }
  const std::string name = decoded->name;
  try {
    facilities_->call(FacilityCall{name, std::move(decoded->args), caller.window_label, caller.page_url}, resolver);
  } catch (...) {
    resolver.resolve(answer_error(facility_failed_text(name)));
  }
}

std::string ShellCore::page_start_script() const {
  // The endpoints script is always included; the operating-system report is appended only when
  // OsInfo is registered.
  return page_endpoints_script(endpoints_) + (has_plugin(Plugin::OsInfo) ? os_report_script() : "");
}

}  // namespace tessaloom::shell
