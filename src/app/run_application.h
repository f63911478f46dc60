#pragma once

#include "lib/endpoints.h"
#include "shell/shell.h"

namespace tessaloom {

// How the process ends once the event loop has returned.
enum class ApplicationEnd {
  // At once, with the loop's exit code: running tasks end with the process, nothing is torn down.
  exit_process,
  // Running archive tasks are told to stop, every task is waited for, the application is torn
  // down and the exit code returned to the caller. The test host ends this way, so that a leak
  // checker sees the whole application taken down.
  return_code,
};

// Starts the application on the given shell: creates the managed states, installs the command
// dispatcher, builds the fixed configuration on its own 8 MiB thread, opens the main window and
// runs the event loop. Returns the process exit code (only with ApplicationEnd::return_code).
int run_application(shell::Shell& shell, const Endpoints& endpoints = production_endpoints(),
                    ApplicationEnd end = ApplicationEnd::exit_process);

}  // namespace tessaloom
