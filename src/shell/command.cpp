/*
 * Every Resolver copy shares one heap Slot holding the delivery function and an atomic used flag.
 * exchange sets the flag and returns its old value in one step, so only the first resolve, on any
 * copy and any thread, delivers.
 */
#include "shell/command.h"

#include <atomic>

namespace tessaloom::shell {

struct Resolver::Slot {
  ResolverFn fn;
  std::atomic<bool> used{false};
};

Resolver::Resolver(ResolverFn fn) : slot_(std::make_shared<Slot>()) { slot_->fn = std::move(fn); }

bool Resolver::resolve(CommandAnswer answer) const {
  if (!slot_ || slot_->used.exchange(true)) return false;
  if (slot_->fn) slot_->fn(std::move(answer));
  return true;
}

bool Resolver::answered() const { return slot_ && slot_->used.load(); }

std::string command_not_found_text(const std::string& name) { return "未找到命令 " + name; }

}  // namespace tessaloom::shell
