#pragma once

#include "lib/endpoints.h"
#include "shell/shell.h"

namespace tessaloom {

// Starts the application on the given shell: creates the managed states, installs the command
// dispatcher, builds the fixed configuration on its own 8 MiB thread, opens the main window and
// runs the event loop. Returns the process exit code.
[[noreturn]] int run_application(shell::Shell& shell,
                                const Endpoints& endpoints = production_endpoints());

}  // namespace tessaloom
