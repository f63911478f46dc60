// Local media copies: a stored picture found again, and a large video streamed to disk.
//
//   build/bench/tessaloom_bench --benchmark_filter='Media'
//
// The video benchmark reports the growth of the process's peak resident memory during the
// download (peak_mb); the peak is reset before each download through /proc/self/clear_refs.

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive/browse/picture_copies.h"
#include "archive/browse/video_copies.h"
#include "bench_app.h"
#include "lib/http.h"

namespace {

namespace fs = std::filesystem;

void sign_in(tessaloom::bench::BenchApp& t) {
  tessaloom::LoginSession session;
  session.uin = "12345";
  session.g_tk = 1;
  session.user_agent = "bench";
  session.cookies = {{"p_skey", "bench"}};
  t.sign_in(std::move(session));
}

void BM_MediaStoredPictureHit(benchmark::State& state) {
  tessaloom::bench::BenchApp t;
  sign_in(t);
  const fs::path folder = t.data_dir() / "images" / "12345";
  fs::create_directories(folder);
  std::string picture = "\xFF\xD8\xFF";
  picture.resize(200'000, 'j');
  // The search looks at jpg and png first; a GIF copy is read whole, the costliest hit.
  std::ofstream(folder / "77-3.gif", std::ios::binary) << "GIF89a" + std::string(200'000, 'g');
  for (auto _ : state) {
    auto path = tessaloom::prepare_picture_load(t.app.login, t.app.store, t.app.shell, t.archive.copies, 77,
                                                3);  // a stored copy is answered here
    if (!path) state.SkipWithError(path.error().c_str());
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_MediaStoredPictureHit)->Unit(benchmark::kMicrosecond);

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

void BM_MediaVideoDownload200MB(benchmark::State& state) {
  constexpr std::size_t kBytes = 200u * 1024 * 1024;
  constexpr std::size_t kPiece = 64 * 1024;
  httplib::Server server;
  server.Get("/v.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBytes, "video/mp4", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string piece = [] {
        std::string p(kPiece, 'v');
        p.replace(4, 4, "ftyp");
        return p;
      }();
      sink.write(piece.data(), std::min(length, kPiece - offset % kPiece));
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  tessaloom::bench::BenchApp t;
  sign_in(t);
  // The client of the video command: a video answer may be up to 1 GB long and take minutes.
  auto client = tessaloom::build_http_client({.max_redirects = 0,
                                              .connect_timeout = std::chrono::seconds(20),
                                              .total_timeout = std::chrono::seconds(180),
                                              .max_body_bytes = tessaloom::MAX_VIDEO_BYTES});
  if (!client) {
    state.SkipWithError(client.error().c_str());
    server.stop();
    listener.join();
    return;
  }
  tessaloom::QzoneCredentials credentials{"12345", "p_skey=bench", "bench", 1};
  const fs::path target = t.root / "v.mp4";
  const tessaloom::CopyRegistration registration(t.archive.copies, credentials.uin, 1);
  double peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto saved = tessaloom::download_video({*client, t.login->endpoints, credentials}, target,
                                           {"http://127.0.0.1:" + std::to_string(port) + "/v.mp4"}, registration);
    state.PauseTiming();
    // A skipped run leaves the loop at once: the timer may not be touched again.
    if (!saved || fs::file_size(target) != kBytes) {
      state.SkipWithError(saved ? "incomplete copy" : saved.error().c_str());
      break;
    }
    peak_mb = std::max(peak_mb, (static_cast<double>(status_kib("VmHWM:")) - static_cast<double>(before)) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_mb"] = peak_mb;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  server.stop();
  listener.join();
}
BENCHMARK(BM_MediaVideoDownload200MB)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
