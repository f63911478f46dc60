#pragma once
// Something that runs tasks elsewhere: handed to code that must not block its caller, such as
// the shell's page facilities, without that code knowing the runtime behind it.

#include <functional>

namespace tessaloom {

// One that cannot take a task throws, and that task never runs.
using Executor = std::function<void(std::function<void()> task)>;

}  // namespace tessaloom
