#pragma once
// The independent-password state: the `pwd2sig` signature captured from the password window.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaloom {

struct RecycleAuthState {
  struct Shared {
    std::mutex mutex;
    std::optional<std::string> pwd2sig;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

}  // namespace tessaloom
