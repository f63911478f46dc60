// Test host: the whole application behind a headless shell that serves the embedded front end
// and the commands on 127.0.0.1, so that tests and a real browser can drive it.
//
//   tessaloom-host --port N --data-dir DIR --cache-dir DIR [--endpoints FILE]
//
// SIGTERM and SIGINT end it as the exit_app command does. Either way the host stops an archive
// run or batch retry under way, waits for its running tasks, takes the application down and
// returns from main, so that a leak checker run at exit (LeakSanitizer in the sanitizer builds)
// checks everything the tests made it do.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/run_application.h"
#include "shell/headless/headless_shell.h"

namespace {

int usage(const char* message) {
  std::fprintf(stderr,
               "tessaloom-host: %s\nusage: tessaloom-host --port N --data-dir DIR --cache-dir DIR [--endpoints FILE]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // wait for the thread that takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tessaloom::shell::HeadlessOptions options;
  std::string endpoints_file;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return usage(("missing value for " + flag).c_str());
    const std::string value = argv[++i];
    if (flag == "--port") {
      try {
        std::size_t used = 0;
        const int port = std::stoi(value, &used);
        if (used != value.size() || port < 0 || port > 65535) return usage("invalid --port");
        options.port = port;
      } catch (const std::exception&) {
        return usage("invalid --port");
      }
    } else if (flag == "--data-dir") {
      options.data_dir = value;
    } else if (flag == "--cache-dir") {
      options.cache_dir = value;
    } else if (flag == "--endpoints") {
      endpoints_file = value;
    } else {
      return usage(("unknown option " + flag).c_str());
    }
  }
  if (!options.port || options.data_dir.empty() || options.cache_dir.empty())
    return usage("--port, --data-dir and --cache-dir are required");

  static tessaloom::Endpoints endpoints = tessaloom::production_endpoints();
  if (!endpoints_file.empty()) {
    auto parsed = tessaloom::endpoints_from_file(endpoints_file);
    if (!parsed) return usage(parsed.error().c_str());
    endpoints = *parsed;
  }
  options.endpoints = endpoints;

  options.on_listening = [](int port) { std::cout << "listening on http://127.0.0.1:" << port << std::endl; };
  tessaloom::shell::HeadlessShell shell(std::move(options));
  std::thread stop_on_signal([&shell, &stop_signals] {
    int received = 0;
    if (sigwait(&stop_signals, &received) == 0) shell.request_exit(0);
  });
  const int code = tessaloom::run_application(shell, endpoints, tessaloom::ApplicationEnd::return_code);
  // The waiter still waits when the application ended on its own: wake it (the signal ends its
  // sigwait(), not the thread).
  pthread_kill(stop_on_signal.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  stop_on_signal.join();
  return code;
}
