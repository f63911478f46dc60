#pragma once
// What every command body answers.

#include <exception>
#include <functional>
#include <string>

#include "lib/result.h"

namespace tessaloom {

// A command body's answer: a JSON text, or the error text the page's promise rejects with.
using CommandResult = Result<std::string>;

// Answers a call once with a body's result; for a body that answers later, from another task.
using CommandReply = std::function<void(CommandResult)>;

// Runs a body: its result, or "命令执行异常：" and the text of what it threw.
CommandResult run_command_body(const std::function<CommandResult()>& body);

// Serializes a body's result; a value that cannot be serialized answers the serializer's text.
template <class Json>
CommandResult json_answer(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tessaloom
