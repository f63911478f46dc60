#pragma once
// Something that runs tasks elsewhere: handed to code that must not block its caller, such as
// the shell's page facilities, without that code knowing the runtime behind it.

#include <functional>

namespace tessaloom {

using Executor = std::function<void(std::function<void()> task)>;

}  // namespace tessaloom
