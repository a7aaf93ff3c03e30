// "/FileUpload" against a plain file download: one SorvikWS serves a 64 MiB
// static file from its document root and takes a 64 MiB upload of the same
// bytes; each iteration times one of each, over one plain socket each with
// the same client code, and the counters give both rates and the upload's
// time as a multiple of the download's.
//
// SorvikWS runs as a process of its own on a free port, with its folders in
// a fresh folder under /tmp that is removed at the end.
//   upload_bench [--benchmark_min_time=5]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = size_t{64} << 20;

// SorvikWS as a BenchProcess, ended by SIGTERM before its folder goes.
class Service {
 public:
  Service() : folder_("/tmp/upload-bench-" + std::to_string(getpid())) {
    fs::create_directories(folder_ + "/docs");
    std::ofstream(folder_ + "/docs/static.bin", std::ios::binary) << Bytes();
    process_ = std::make_unique<sorvik::bench::BenchProcess>(std::vector<std::string>{
        std::string(SORVIK_BIN_DIR) + "/SorvikWS", "-p0", "-d" + folder_ + "/docs", "-u" + folder_ + "/upload"});
    std::sscanf(process_->LineWith("Web service running on port").c_str(), "Web service running on port %d", &port_);
  }
  ~Service() {
    process_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int port() const { return port_; }

  static const std::string& Bytes() {
    static const std::string bytes = [] {
      std::string b(kFileBytes, '\0');
      for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 24);
      return b;
    }();
    return bytes;
  }

 private:
  std::string folder_;
  std::unique_ptr<sorvik::bench::BenchProcess> process_;
  int port_ = 0;
};

constexpr const char* kBoundary = "----upload-bench-boundary";

// Sends `pieces` on a new connection to `port`, then reads the reply to its
// end. Returns the reply's status and its length in bytes (0 and 0 when the
// exchange failed).
std::pair<int, size_t> Exchange(int port, const std::vector<std::string_view>& pieces) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {0, 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  for (std::string_view piece : pieces) {
    while (ok && !piece.empty()) {
      const ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) piece.remove_prefix(static_cast<size_t>(n));
    }
  }
  std::string head;
  size_t received = 0;
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while (ok && (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    if (head.size() < 16) head.append(buffer.data(), static_cast<size_t>(std::min<ssize_t>(n, 16)));
    received += static_cast<size_t>(n);
  }
  close(fd);
  const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  return {ok ? status : 0, received};
}

void UploadVersusDownload(benchmark::State& state) {
  static Service service;
  if (service.port() == 0) {
    state.SkipWithError("SorvikWS did not start");
    return;
  }
  const std::string get = "GET /static.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string before = std::string("--") + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n\r\n";
  const std::string after = std::string("\r\n--") + kBoundary + "--\r\n";
  const std::string post = "POST /FileUpload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                           std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n" +
                           "Content-Length: " + std::to_string(before.size() + kFileBytes + after.size()) + "\r\n\r\n";

  double downloadSeconds = 0;
  double uploadSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto [getStatus, got] = Exchange(service.port(), {get});
    const auto middle = Clock::now();
    const auto [postStatus, replied] = Exchange(service.port(), {post, before, Service::Bytes(), after});
    const auto end = Clock::now();
    if (getStatus != 200 || got < kFileBytes || postStatus != 200 || replied == 0) {
      state.SkipWithError("a transfer failed");
      return;
    }
    downloadSeconds += std::chrono::duration<double>(middle - start).count();
    uploadSeconds += std::chrono::duration<double>(end - middle).count();
  }
  const double mib = static_cast<double>(kFileBytes >> 20) * static_cast<double>(state.iterations());
  state.counters["download MiB/s"] = mib / downloadSeconds;
  state.counters["upload MiB/s"] = mib / uploadSeconds;
  state.counters["upload/download time"] = uploadSeconds / downloadSeconds;
}
BENCHMARK(UploadVersusDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
