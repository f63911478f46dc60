#pragma once
// Request observation in a desktop window: the observers a window carries and their calls for
// each request its web view sends.

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace tessaloom::shell {

struct WindowObserver {
  std::vector<std::string> prefixes;  // none: every request
  RequestObserver fn;
};

// Calls every observer that wants the request's address; an observer's exception is logged.
// The observers are a copy: an observer may close the very window that holds them.
void notify_observers(const std::vector<WindowObserver>& observers, WebKitURIRequest* request);

}  // namespace tessaloom::shell
