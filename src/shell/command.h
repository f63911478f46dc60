#pragma once
// One call of a named command from the page, as the shell hands it to the dispatcher.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tessaloom::shell {

// The answer to one call: a JSON text (the page's promise resolves with it) or an error text
// (the page's promise rejects with it).
struct CommandAnswer {
  bool ok = false;
  std::string body;
};

inline CommandAnswer answer_json(std::string json_text) { return {true, std::move(json_text)}; }
inline CommandAnswer answer_error(std::string text) { return {false, std::move(text)}; }

// Delivers an answer to the page. The shell's implementation may be called from any thread.
using ResolverFn = std::function<void(CommandAnswer)>;

// Wraps a ResolverFn so that only the first answer reaches the page; copies share that guard.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(ResolverFn fn);
  // Answers the call; returns false (and drops the answer) when it was answered before.
  bool resolve(CommandAnswer answer) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct Invocation {
  std::string name;          // the command name, UTF-8
  nlohmann::json args;       // one JSON object of lowerCamelCase arguments
  std::string window_label;  // the calling window
  Resolver resolver;
};

// The program's one command hook: true when the name is one of its commands (the call is then
// answered by the handler), false otherwise (the shell answers with its own not-found text).
using CommandHandler = std::function<bool(Invocation)>;

// The shell's own texts.
std::string command_not_found_text(const std::string& name);

}  // namespace tessaloom::shell
