// scripts/demo.sh on a port it cannot have: another program listens there,
// or holds it without listening so that only the demo's SorvikWS finds out.
// The demo stops at once with the reason and a non-zero exit code, sends
// nothing to the port, and shows no namespace line for a recorder it then
// removes. Ended by Ctrl-C, it still removes what it made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "ProgramRun.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// A TCP socket on a free port of every address, listening or only bound.
// A listening one answers each connection as a web server would and counts
// them.
class TakenPort {
 public:
  explicit TakenPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (listening && listen(fd_, 16) == 0) server_ = std::thread([this] { Serve(); });
  }
  ~TakenPort() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    close(fd_);
  }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, 20) != 1) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      if (write(client, reply.data(), reply.size()) < 0) {
        // The client went away; it was counted.
      }
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
};

ProgramRun RunDemo(int port) {
  return RunIn(
      TempDir(), "/bin/bash", {std::string(SORVIK_SOURCE_DIR) + "/scripts/demo.sh"},
      {"DEMO_BIN=" + std::string(SORVIK_BUILD_DIR) + "/bin", "DEMO_PORT=" + std::to_string(port), "DEMO_SECONDS=300"});
}

TEST(DemoScriptTest, StopsWithoutARequestWhenAnotherProgramListensOnItsPort) {
  TakenPort taken(true);
  ASSERT_NE(taken.port(), 0);
  const ProgramRun run = RunDemo(taken.port());
  ASSERT_TRUE(run.exitCode.has_value()) << run.out << run.err;
  EXPECT_NE(*run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("port " + std::to_string(taken.port()) + " (DEMO_PORT) is in use"), std::string::npos)
      << run.err;
  EXPECT_EQ(taken.connections(), 0) << run.out;
  EXPECT_EQ(run.out.find("export SORVIK_NAMESPACE="), std::string::npos) << run.out;
}

// Held without a listener, the port passes the demo's own look; its
// SorvikWS then cannot bind it.
TEST(DemoScriptTest, StopsWithTheReasonWhenItsServiceDoesNotStart) {
  TakenPort taken(false);
  ASSERT_NE(taken.port(), 0);
  const ProgramRun run = RunDemo(taken.port());
  ASSERT_TRUE(run.exitCode.has_value()) << run.out << run.err;
  EXPECT_NE(*run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Failed to start web server"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("its SorvikWS did not start on port " + std::to_string(taken.port())), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("GET "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("export SORVIK_NAMESPACE="), std::string::npos) << run.out;
}

// Ctrl-C at a terminal signals every process of the demo's group: its
// stand-ins end with it, and the demo must still remove its named objects
// and its folder. The programs' folder is given relative to where the demo
// is started.
TEST(DemoScriptTest, CtrlCEndsItAndLeavesNothingBehind) {
  int port = 0;
  {
    const TakenPort probe(false);
    port = probe.port();
  }
  ASSERT_NE(port, 0);
  namespace fs = std::filesystem;
  const std::string bin = fs::relative(fs::path(SORVIK_BUILD_DIR) / "bin", SORVIK_SOURCE_DIR).string();
  // setsid: the demo leads a process group of its own, as a terminal's
  // foreground job does.
  ChildProcess demo("/bin/bash",
                    {"-c", "cd \"$0\" && exec setsid /bin/bash scripts/demo.sh", std::string(SORVIK_SOURCE_DIR)},
                    {"DEMO_BIN=" + bin, "DEMO_PORT=" + std::to_string(port)});
  ASSERT_TRUE(demo.Started());
  const auto line = demo.WaitForLine("export SORVIK_NAMESPACE=");
  ASSERT_TRUE(line.has_value()) << testing::PrintToString(demo.OutputLines());
  const std::string ns = line->substr(line->find('=') + 1);
  // Its requests are done once it shows the usage page.
  ASSERT_TRUE(demo.WaitForLine("Usage page:").has_value()) << testing::PrintToString(demo.OutputLines());
  ASSERT_EQ(kill(-demo.pid(), SIGINT), 0);
  EXPECT_EQ(demo.Wait(), 0) << testing::PrintToString(demo.OutputLines());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().rfind(ns, 0) == 0) left.push_back(entry.path().filename());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " objects left, e.g. " << left.front();
  for (const std::string& name : left) fs::remove(fs::path("/dev/shm") / name);
}

}  // namespace
}  // namespace sorvik::test
