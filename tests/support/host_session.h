#pragma once
// tessaloom-host against the in-process fake QQ and Qzone service, and the page's command calls
// to it over the host's invoke endpoint, each one timed.
//
// Usage:
//   FakeQzoneServer server;
//   FakeFeed feed(server, {.items = 100});
//   HostAgainstFake host(server);
//   host.sign_in_by_qr(server, "12345");
//   HostCommands page = host.commands();          // one per thread
//   CommandReply reply = page.call("list_archived_feeds", {{"limit", 20}, {"offset", 0}, {"category", "self"}});

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_qzone_server.h"
#include "support/host_process.h"

namespace httplib {
class Client;
}

namespace tessaloom::testing {

struct CommandReply {
  bool answered = false;  // the host answered the HTTP request at all
  bool ok = false;        // the command's result; false for its error text
  nlohmann::json body;    // the result, or the error text
  std::chrono::microseconds elapsed{0};

  // The error text of a refused command ("" for a result).
  std::string error() const;
};

// Prints a reply in assertion messages.
void PrintTo(const CommandReply& reply, std::ostream* out);

class HostCommands {
 public:
  explicit HostCommands(int port);
  ~HostCommands();
  HostCommands(HostCommands&&) noexcept;
  HostCommands& operator=(HostCommands&&) noexcept;

  CommandReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

 private:
  std::unique_ptr<httplib::Client> client_;
};

class HostAgainstFake {
 public:
  // Starts the host with fresh folders and every endpoint at `server`.
  explicit HostAgainstFake(const FakeQzoneServer& server);
  ~HostAgainstFake();

  HostProcess& process() { return *host_; }
  std::filesystem::path data_dir() const { return host_->root() / "data"; }
  HostCommands commands() const { return HostCommands(host_->port()); }

  // Signs `uin` in as the page's QR dialog does: the code, then a poll, which the fake answers
  // as scanned and confirmed. Answers that poll's login status.
  nlohmann::json sign_in_by_qr(FakeQzoneServer& server, const std::string& uin);

 private:
  std::filesystem::path endpoints_dir_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace tessaloom::testing
