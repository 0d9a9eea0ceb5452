// A 64 MiB model file from a loopback store: download_model_file against `curl -o` of the same URL.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/services/model_download.h"

namespace {

// An HTTP server on a thread of this process serves one 64 MiB body from memory, and both
// benchmarks fetch it into a scratch directory that they remove afterwards. The server is created
// on first use and shared until the program exits. Its destructor must stop the server before
// joining, since the thread stays inside the listen call until then.
struct Store {
  httplib::Server server;
  std::thread thread;
  std::string body = std::string(64 << 20, 'm');
  int port = 0;
  Store() {
    server.Get("/s/big.onnx", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // Binding before the thread starts means port is already set when the constructor returns, so
    // base() can be used at once.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Store() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/s"; }
};

Store& store() {
  static Store s;
  return s;
}

std::string scratch() {
  auto dir = std::filesystem::temp_directory_path() / "plumo-download-bench";
  std::filesystem::create_directories(dir);
  return dir.string();
}

void DownloadModelFile64MiB(benchmark::State& state) {
  // 64 << 20 is 67,108,864, the length of the served body.
  plumo::services::ModelSet set{"s", {{"big.onnx"}}, 64 << 20};
  std::string dir = scratch();
  for (auto _ : state) {
    auto out = plumo::services::download_model_file(set, dir, "big.onnx", store().base());
    if (!out.ok()) state.SkipWithError(out.error().c_str());
  }
  std::filesystem::remove_all(dir);
}

void CurlDashO64MiB(benchmark::State& state) {
  std::string dir = scratch();
  std::string cmd = "curl -s -o " + dir + "/big.onnx " + store().base() + "/big.onnx";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(DownloadModelFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlDashO64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
