/*
 * Runs a command body and turns any std::exception it throws into a failed result.
 */
#include "lib/command_result.h"

namespace tessaloom {

CommandResult run_command_body(const std::function<CommandResult()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string("命令执行异常：") + e.what());
  }
}

}  // namespace tessaloom
