#pragma once
// What every command body answers.

#include <exception>
#include <string>

#include "lib/result.h"

namespace tessaloom {

// A command body's answer: a JSON text, or the error text the page's promise rejects with.
using CommandResult = Result<std::string>;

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
