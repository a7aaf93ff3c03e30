// The stand-ins started in the background of an interactive shell, as a
// newcomer with one terminal starts them (`sorvikrec-standin --start &`):
// an interactive bash with job control on a pseudo-terminal starts each
// with "&" and goes on taking commands, which puts input on the terminal
// the stand-in shares. The stand-in must not be stopped for reading it
// ("Stopped (tty input)"): after 3 s it still serves its clients, and once
// brought to the foreground with `fg` it takes its commands again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "PtyProcess.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// How long the stand-in must go on serving in the background.
constexpr auto kBackgroundTime = 3s;

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' a zombie); 0 when
// the process is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool Gone(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z';
}

// Kills the stand-in at the end of the test whatever happened; the shell
// that started it does not take it along.
struct KillAtEnd {
  pid_t pid = -1;
  ~KillAtEnd() {
    if (pid <= 0 || Gone(pid)) return;
    kill(pid, SIGKILL);
    WaitFor([&] { return Gone(pid); });
  }
};

// A UDP socket on a free loopback port that the announcer sends to.
class Inbox {
 public:
  Inbox() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Inbox() { close(fd_); }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  int port() const { return port_; }

  // Drops what came so far, then waits for a new datagram.
  bool NewDatagramComes() {
    char buffer[512];
    while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    pollfd in{fd_, POLLIN, 0};
    return poll(&in, 1, static_cast<int>(kMustComeWait.count())) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct BackgroundCase {
  std::string program;
  std::vector<std::string> args;
  // Whether the stand-in answers a client now; given what it printed.
  std::function<bool(const std::string& printed)> serves;
};

// The port of the "ok ready port=N" line in `printed`.
std::string ReadyPort(const std::string& printed) {
  const std::string head = "ok ready port=";
  const size_t at = printed.find(head);
  if (at == std::string::npos) return "";
  const size_t start = at + head.size();
  return printed.substr(start, printed.find_first_not_of("0123456789", start) - start);
}

void RunInTheBackground(const BackgroundCase& c) {
  const std::string folder = TempDir();
  PtyProcess shell("/bin/bash", {"--norc", "--noprofile", "-i"}, {"PS1=$ ", "HISTFILE=/dev/null", "TERM=dumb"}, true);
  ASSERT_TRUE(shell.Started());
  std::string command = BinPath(c.program);
  for (const std::string& a : c.args) command += " " + a;
  ASSERT_TRUE(shell.Type("cd " + folder + "\n" + command + " &\necho $! > standin.pid\n"));
  KillAtEnd standIn;
  ASSERT_TRUE(WaitFor([&] { return ReadFile(folder + "/standin.pid").find('\n') != std::string::npos; }))
      << shell.Text();
  standIn.pid = std::stoi(ReadFile(folder + "/standin.pid"));
  const auto ready = shell.WaitForText("ok ready");
  ASSERT_TRUE(ready.has_value()) << shell.Text();
  const std::string printed = shell.Text();

  // The shell goes on taking commands from the terminal the stand-in shares.
  const auto until = std::chrono::steady_clock::now() + kBackgroundTime;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(shell.Type(": a command for the shell\n"));
    ASSERT_FALSE(WaitFor([&] { return ProcessState(standIn.pid) == 'T'; }, 500ms)) << "stopped by the terminal\n"
                                                                                   << shell.Text();
  }
  EXPECT_NE(ProcessState(standIn.pid), 0) << shell.Text();
  EXPECT_TRUE(c.serves(printed)) << shell.Text();

  // In the foreground it reads its commands again.
  ASSERT_TRUE(shell.Type("fg\n"));
  ASSERT_TRUE(WaitFor([&] { return shell.ForegroundGroup() == standIn.pid; })) << shell.Text();
  ASSERT_TRUE(shell.Type("quit\n"));
  EXPECT_TRUE(shell.WaitForText("ok quit").has_value()) << shell.Text();
  EXPECT_TRUE(WaitFor([&] { return Gone(standIn.pid); })) << shell.Text();
  shell.Type("exit\n");
  EXPECT_EQ(shell.Wait(), 0) << shell.Text();
}

TEST(BackgroundStandInTest, RecorderServesRequestsWhileInTheBackground) {
  RunInTheBackground({"sorvikrec-standin", {"--start"}, [](const std::string&) {
                        const ProgramRun run = RunIn(TempDir(), BinPath("sorvik-status"), {"stop"});
                        return run.exitCode == 0 &&
                               run.out.find("Stop acquisition: status 4 (QxSuccess)") != std::string::npos;
                      }});
}

TEST(BackgroundStandInTest, PowerSupplyServesRequestsWhileInTheBackground) {
  RunInTheBackground({"sorvikvmu-standin", {"--port=0"}, [](const std::string& printed) {
                        const ProgramRun run =
                            RunIn(TempDir(), BinPath("sorvik-vmu"),
                                  {"--host=127.0.0.1:" + ReadyPort(printed), "--type=1", "connect", "monitor", "20"});
                        return run.exitCode == 0;
                      }});
}

TEST(BackgroundStandInTest, OlderDevicesProgramServesTheBusWhileInTheBackground) {
  RunInTheBackground({"sorvikvmu-standin", {"--variant=msgbus"}, [](const std::string&) {
                        const ProgramRun run = RunIn(TempDir(), BinPath("sorvik-vmu"), {"--type=0", "connect"});
                        return run.exitCode == 0;
                      }});
}

TEST(BackgroundStandInTest, AnnouncerGoesOnAnnouncingWhileInTheBackground) {
  Inbox inbox;
  ASSERT_NE(inbox.port(), 0);
  RunInTheBackground({"sorvikvmu-announcer",
                      {"--name=DEV-BG", "--interval-ms=100", "--port=" + std::to_string(inbox.port())},
                      [&](const std::string&) { return inbox.NewDatagramComes(); }});
}

}  // namespace
}  // namespace sorvik::test
