// A test killed from outside (CTest's time-out sends SIGKILL to the test
// process alone) takes the programs it started with it, and a child started
// from a thread that has since ended lives on until the test ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "SelfChild.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// Starts a long sleep, from this thread or from one that ends at once, says
// "<pid> <tid of the starting thread>" and waits to be killed.
void StartAndWait() {
  ChildReply("ready");
  std::unique_ptr<ChildProcess> sleeper;
  pid_t starter = 0;
  auto start = [&] {
    starter = static_cast<pid_t>(syscall(SYS_gettid));
    sleeper = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"600"});
  };
  if (std::getenv("SORVIK_START_FROM_THREAD") != nullptr) {
    std::thread(start).join();
  } else {
    start();
  }
  ChildReply(std::to_string(sleeper->Started() ? sleeper->pid() : -1) + " " + std::to_string(starter));
  while (true) pause();
}
const bool registered = RegisterSelfChild("TiedSpawnHelper", StartAndWait);

// The state letter of /proc/<pid>/stat and whether SIGKILL is pending for
// the whole process; state 0 once the process is gone.
struct ProcState {
  char state = 0;
  bool killPending = false;
};
ProcState StateOf(pid_t pid) {
  ProcState s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return s;
  s.state = text[close + 2];
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) == 0) {
      s.killPending = (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGKILL - 1)) & 1U;
    }
  }
  return s;
}

bool Gone(pid_t pid) {
  const char state = StateOf(pid).state;
  return state == 0 || state == 'Z' || state == 'X';
}

TEST(TiedSpawn, ChildrenEndWithTheTestProcessEvenWhenTheirStarterThreadEndedFirst) {
  for (const bool fromThread : {false, true}) {
    SCOPED_TRACE(fromThread ? "started from a thread that ended" : "started from the test's thread");
    std::vector<std::string> env;
    if (fromThread) env.push_back("SORVIK_START_FROM_THREAD=1");
    auto helper = StartSelfChild("TiedSpawnHelper", env);
    ASSERT_TRUE(helper);
    const auto line = helper->WaitForLine("child: ", 60s);
    ASSERT_TRUE(line.has_value());
    std::istringstream words(line->substr(line->find("child: ") + 7));
    pid_t sleeper = -1;
    pid_t starter = -1;
    words >> sleeper >> starter;
    ASSERT_GT(sleeper, 0);
    if (fromThread) {
      // Once the starting thread is gone from /proc, the kernel has sent
      // whatever its end sends to its children.
      ASSERT_TRUE(WaitFor(
          [&] {
            return access(("/proc/" + std::to_string(helper->pid()) + "/task/" + std::to_string(starter)).c_str(),
                          F_OK) != 0;
          },
          60s));
    }
    const ProcState before = StateOf(sleeper);
    EXPECT_FALSE(Gone(sleeper) || before.killPending) << "the child ended with the thread that started it";

    helper->Kill(SIGKILL);
    ASSERT_TRUE(helper->Wait(60s).has_value());
    EXPECT_TRUE(WaitFor([&] { return Gone(sleeper); }, 60s)) << "the child outlived the test process";
    if (!Gone(sleeper)) kill(sleeper, SIGKILL);
  }
}

}  // namespace
}  // namespace sorvik::test
