/*
 * Routes the page's named commands through command_table(). A name that is not in the table
 * returns false and is not answered. A Sync command's body runs at once on the dispatching thread.
 * An Async command is moved into a task on app.tasks, which checks the arguments against the
 * spec's ArgSpec list before it runs body or later_body. Every answer reaches the resolver through
 * reply_through.
 */
#include "app/dispatcher.h"

#include <limits>

namespace tessaloom {
namespace {

using nlohmann::json;

// The text names the kind a failed argument should have had, and is added to check_command_args'
// error message.
const char* kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::U32: return "无符号 32 位整数";
    case ArgKind::U64: return "无符号 64 位整数";
    case ArgKind::I32: return "有符号 32 位整数";
    case ArgKind::I64: return "有符号 64 位整数";
    case ArgKind::Text: return "字符串";
    case ArgKind::TextArray: return "字符串数组";
    case ArgKind::I64Array: return "有符号 64 位整数数组";
  }
  return "";
}

// Integers only: a JSON number with a fraction or an exponent form that parsed as floating
// point is not an integer argument.
bool fits_unsigned(const json& v, std::uint64_t max) {
  // A negative number held as signed fails the first test; for U32, 4294967296 passes the type
  // check but fails the bound.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
  if (v.is_number_integer())
    return v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
  return false;
}

bool fits_signed(const json& v, std::int64_t min, std::int64_t max) {
  // An unsigned number is never below min, so only max is checked: for I64, 9223372036854775808 is
  // rejected.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
  if (v.is_number_integer()) return v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
  return false;
}

// For the array kinds every element is checked, so an empty array is accepted.
bool has_kind(const json& v, ArgKind kind) {
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  switch (kind) {
    case ArgKind::U32: return fits_unsigned(v, std::numeric_limits<std::uint32_t>::max());
    case ArgKind::U64: return fits_unsigned(v, std::numeric_limits<std::uint64_t>::max());
    case ArgKind::I32:
      return fits_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case ArgKind::I64: return fits_signed(v, i64min, i64max);
    case ArgKind::Text: return v.is_string();
    case ArgKind::TextArray:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!item.is_string()) return false;
      return true;
    case ArgKind::I64Array:
      if (!v.is_array()) return false;
      for (const auto& item : v)
        if (!fits_signed(item, i64min, i64max)) return false;
      return true;
  }
  return false;
}

// The resolver is moved into the reply, so each reply owns its resolver. A truthy result is
// answered as JSON text, any other result as its error.
CommandReply reply_through(shell::Resolver resolver) {
  return [resolver = std::move(resolver)](CommandResult result) {
    resolver.resolve(result ? shell::answer_json(std::move(result).value()) : shell::answer_error(result.error()));
  };
}

}  // namespace

// The search is linear and stops at the first match, so only the first entry with a given name can
// be reached.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

Status check_command_args(const CommandSpec& spec, const json& args) {
  const std::string command(spec.name);
  // Null args count as an empty object: optional keys are skipped and the first required key fails
  // as missing.
  if (!args.is_object() && !args.is_null()) return fail("命令 " + command + " 的参数必须是 JSON 对象");
  for (const auto& arg : spec.args) {
    const auto found = args.is_object() ? args.find(arg.key) : args.end();
    // A key that is present but null counts as absent, the same as a missing one.
    const bool absent = !args.is_object() || found == args.end() || found->is_null();
    if (absent) {
      if (arg.optional) continue;
      return fail("命令 " + command + " 缺少参数 " + arg.key);
    }
    // Arguments are checked in the spec's order and the first bad one ends the check, so later
    // errors are not reported.
    if (!has_kind(*found, arg.kind))
      return fail("命令 " + command + " 的参数 " + arg.key + " 无效：需要" + kind_text(arg.kind));
  }
  return ok_status();
}

bool command_dispatcher(App& app, shell::Invocation invocation) {
  const CommandSpec* spec = find_command(invocation.name);
  if (!spec) return false;
  if (spec->kind == CommandKind::Sync) {
    // Answered here, on the dispatching thread; these commands take no arguments, and what the
    // page sends as `args` is not looked at.
    reply_through(invocation.resolver)(run_command_body([&] { return spec->body(app, invocation.args); }));
    return true;
  }
  // The task holds app by reference, so the App must outlive every spawned task; the invocation
  // itself is moved in.
  app.tasks.spawn([&app, spec, call = std::move(invocation)] {
    if (auto checked = check_command_args(*spec, call.args); !checked) {
      call.resolver.resolve(shell::answer_error(checked.error()));
      return;
    }
    // Bodies receive an object even when the page sent null, so their find() and at() calls work
    // on it.
    const json args = call.args.is_null() ? json::object() : call.args;
    CommandReply reply = reply_through(call.resolver);
    if (spec->later_body) {
      // Only what the body throws is answered here; a second answer, after the body answered
      // and then threw, is dropped by the resolver.
      CommandResult started = run_command_body([&]() -> CommandResult {
        // The empty string only marks that later_body returned without throwing; it is never sent
        // as an answer.
        spec->later_body(app, args, reply);
        return std::string();
      });
      if (!started) reply(std::move(started));
      return;
    }
    // An ordinary body answers exactly once, through run_command_body's result.
    reply(run_command_body([&] { return spec->body(app, args); }));
  });
  return true;
}

}  // namespace tessaloom
