/*
 * Drives tessaloom-host from tests. HostAgainstFake writes an endpoints file that points the host
 * at the fake server, then starts the host process. HostCommands posts JSON commands to
 * /invoke/<name> over a kept-alive loopback connection and times each call. A reply counts as
 * answered only when the status is 200 or 400 and the body is JSON: 200 is a result, 400 a
 * refusal. sign_in_by_qr scripts the fake's QR login, then starts and polls that login through
 * commands.
 */
#include "support/host_session.h"

#include <httplib.h>

#include <fstream>
#include <ostream>
#include <stdexcept>

#include "lib/endpoints.h"
#include "support/fake_qq_login.h"
#include "support/test_app.h"

namespace tessaloom::testing {

// Empty for a result, and also for a refusal whose body is not a JSON string.
std::string CommandReply::error() const { return !ok && body.is_string() ? body.get<std::string>() : std::string(); }

void PrintTo(const CommandReply& reply, std::ostream* out) {
  if (!reply.answered) *out << "no answer";
  else *out << (reply.ok ? "ok " : "refused ") << reply.body.dump() << " after " << reply.elapsed.count() << " us";
}

HostCommands::HostCommands(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  // A run or a batch retry answers only when it ends.
  client_->set_read_timeout(std::chrono::minutes(5));
  client_->set_keep_alive(true);
  client_->set_tcp_nodelay(true);  // the request's head and body go out at once
}

HostCommands::~HostCommands() = default;
HostCommands::HostCommands(HostCommands&&) noexcept = default;
HostCommands& HostCommands::operator=(HostCommands&&) noexcept = default;

CommandReply HostCommands::call(const std::string& name, const nlohmann::json& args) {
  CommandReply reply;
  const auto started = std::chrono::steady_clock::now();
  auto answer = client_->Post(("/invoke/" + name).c_str(), args.dump(), "application/json");
  reply.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // A failed transport or any other status leaves answered false, with elapsed still set, so
  // PrintTo shows "no answer".
  if (!answer || (answer->status != 200 && answer->status != 400)) return reply;
  // Parses without throwing; a body that is not JSON gives a discarded value and leaves answered
  // false.
  reply.body = nlohmann::json::parse(answer->body, nullptr, false);
  if (reply.body.is_discarded()) return reply;
  reply.answered = true;
  reply.ok = answer->status == 200;
  return reply;
}

HostAgainstFake::HostAgainstFake(const FakeQzoneServer& server) : endpoints_dir_(make_temp_dir("tessaloom-endpoints")) {
  Endpoints endpoints = server.endpoints();
  // These overrides go on top of the fake's own endpoints; only values that are not empty reach
  // the file.
  endpoints.qq_avatar = fake_origin(server, "qlogo");
  endpoints.qzone_avatar_store = fake_origin(server, "avatarstore");
  endpoints.qzone_photo_video = fake_origin(server, "photovideo");
  endpoints.qzone_photo_store_domain = "photostore.localhost";
  const auto file = endpoints_dir_ / "endpoints.json";
  write_endpoints_file(file, endpoints);
  host_ = std::make_unique<HostProcess>(std::vector<std::string>{"--endpoints", file.string()});
  // A port of 0 or less means the host's first line held no port, so that line goes into the
  // error.
  if (host_->port() <= 0) throw std::runtime_error("tessaloom-host did not start: " + host_->first_line());
}

HostAgainstFake::~HostAgainstFake() {
  // The host is stopped first, and its destructor checks how it ended, before the folder holding
  // its endpoints file is removed.
  host_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(endpoints_dir_, ignored);
}

nlohmann::json HostAgainstFake::sign_in_by_qr(FakeQzoneServer& server, const std::string& uin) {
  // The fake is scripted before start_qr_login, so the single poll that follows already finds the
  // login confirmed.
  serve_qr_login(server, "success", uin);
  HostCommands page = commands();
  const CommandReply started = page.call("start_qr_login");
  if (!started.ok) throw std::runtime_error("start_qr_login: " + started.body.dump());
  const CommandReply polled = page.call("poll_qr_login");
  if (!polled.ok) throw std::runtime_error("poll_qr_login: " + polled.body.dump());
  return polled.body;
}

}  // namespace tessaloom::testing
