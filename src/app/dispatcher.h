#pragma once
// The command dispatcher: routes the page's 40 named commands. Three are answered at once;
// every other one runs as its own task and answers exactly once.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"
#include "lib/result.h"
#include "shell/command.h"

namespace tessaloom {

enum class ArgKind { U32, U64, I32, I64, Text, TextArray, I64Array };

struct ArgSpec {
  const char* key;
  ArgKind kind;
  bool optional = false;  // absent or null means none
};

// A body of a synchronous command runs on the dispatching thread; an asynchronous one on its
// own task.
using CommandBody = CommandResult (*)(App& app, const nlohmann::json& args);
// A body that answers through `reply`, at once or later from another task: it frees its worker
// when it returns, whatever it still waits for.
using LaterCommandBody = void (*)(App& app, const nlohmann::json& args, const CommandReply& reply);

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  CommandBody body;  // for async commands: this one or later_body
  LaterCommandBody later_body = nullptr;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Checks the page's arguments in the table's order; the first one that cannot be taken
// answers the shell's text for it.
Status check_command_args(const CommandSpec& spec, const nlohmann::json& args);

// True when the name is one of the 40 commands (the call is then answered), false otherwise.
bool command_dispatcher(App& app, shell::Invocation invocation);

}  // namespace tessaloom
