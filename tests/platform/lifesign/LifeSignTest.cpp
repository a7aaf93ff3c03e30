#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/PlatformChild.h"
#include "TestSupport.h"
#include "platform/LifeSign.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

constexpr const char* kSign = "SORVIKRecorderLifeSign";

TEST(LifeSignTest, NeverHeldSignCannotBeWatched) {
  errno = 0;
  EXPECT_EQ(LifeSign::Watch(kSign), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Each hold is one more start; an observer sees the holder's start while it
// holds and 0 between holders; only one hold at a time, even in one process.
TEST(LifeSignTest, HoldsCountStartsAndObserversFollowThem) {
  auto first = LifeSign::Hold(kSign);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Start(), 1u);
  EXPECT_EQ(first->LiveStart(), 1u);

  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->Start(), 0u);
  EXPECT_EQ(observer->LiveStart(), 1u);

  errno = 0;
  EXPECT_EQ(LifeSign::Hold(kSign), nullptr);
  EXPECT_EQ(errno, EAGAIN);
  // From another thread as well: the lock belongs to the open object, not to a thread.
  EXPECT_EQ(std::async(std::launch::async, [] { return LifeSign::Hold(kSign) == nullptr; }).get(), true);

  first.reset();
  EXPECT_EQ(observer->LiveStart(), 0u);
  EXPECT_FALSE(observer->Alive());

  auto second = LifeSign::Hold(kSign);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Start(), 2u);
  EXPECT_EQ(observer->LiveStart(), 2u);
  EXPECT_TRUE(observer->Alive());
}

// A holder that is killed, or ends without giving the sign up, leaves no
// sign behind; the next holder, in any process, counts on.
TEST(LifeSignTest, SignDiesWithItsProcess) {
  auto child = test::StartPlatformChild();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Command(std::string("life-hold ") + kSign, "child: life-hold").value_or(""), "child: life-hold 1");
  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->LiveStart(), 1u);
  EXPECT_EQ(LifeSign::Hold(kSign), nullptr) << "held by the child";

  child->Kill(SIGKILL);
  ASSERT_TRUE(child->Wait().has_value());
  EXPECT_EQ(observer->LiveStart(), 0u);

  auto second = test::StartPlatformChild();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Command(std::string("life-hold ") + kSign, "child: life-hold").value_or(""), "child: life-hold 2");
  EXPECT_EQ(observer->LiveStart(), 2u);
  ASSERT_TRUE(second->WriteLine("exit 0"));
  ASSERT_TRUE(second->Wait().has_value());
  EXPECT_EQ(observer->LiveStart(), 0u);

  auto mine = LifeSign::Hold(kSign);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Start(), 3u);
}

// An observer opened on an object that was removed (a namespace clean-up)
// follows the new object of the same name.
TEST(LifeSignTest, ObserverFollowsAnObjectMadeAgain) {
  auto old = LifeSign::Hold(kSign);
  ASSERT_TRUE(old);
  auto observer = LifeSign::Watch(kSign);
  ASSERT_TRUE(observer);
  old.reset();
  EXPECT_GE(RemoveNamespaceObjects(), 1);

  auto fresh = LifeSign::Hold(kSign);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Start(), 1u) << "the count starts over with the object";
  EXPECT_EQ(observer->LiveStart(), 1u);
}

// What `observer` answers to `calls` calls in a forked copy of this process
// that may make no system call but read, write and exit (strict seccomp
// kills it at any other). Nullopt when the copy was killed, ~0 when its
// answers differed, ~1 when it could not enter strict seccomp.
std::optional<uint64_t> AnswerWithoutSystemCalls(const LifeSign& observer, int calls = 10000) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    uint64_t answer = ~uint64_t{1};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0) {
      answer = observer.LiveStart();
      for (int k = 1; k < calls; ++k) {
        if (observer.LiveStart() != answer) answer = ~uint64_t{0};
      }
    }
    if (write(fds[1], &answer, sizeof answer) != sizeof answer) answer = 0;
    syscall(SYS_exit, 0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  uint64_t answer = 0;
  pollfd wait{fds[0], POLLIN, 0};
  const bool answered = poll(&wait, 1, 10000) == 1 && read(fds[0], &answer, sizeof answer) == sizeof answer;
  close(fds[0]);
  if (!answered) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return answered ? std::optional<uint64_t>(answer) : std::nullopt;
}

struct HolderEnd {
  const char* what;
  bool inChild;
  std::function<void(std::unique_ptr<LifeSign>&, test::ChildProcess*)> end;
};

// However a holder ends, an observer sees it gone as soon as it is (no
// waiting: its word no longer says alive) and the next holder as a new
// start; while a holder lives, old and new observers find it without a
// system call.
TEST(LifeSignTest, EveryEndOfAHolderIsSeenAtOnce) {
  const std::vector<HolderEnd> ends = {
      {"gives the sign up", false, [](std::unique_ptr<LifeSign>& sign, test::ChildProcess*) { sign.reset(); }},
      {"is killed (SIGKILL)", true,
       [](std::unique_ptr<LifeSign>&, test::ChildProcess* child) {
         child->Kill(SIGKILL);
         ASSERT_TRUE(child->Wait().has_value());
       }},
      {"exits without giving it up", true,
       [](std::unique_ptr<LifeSign>&, test::ChildProcess* child) {
         ASSERT_TRUE(child->WriteLine("exit 0"));
         ASSERT_TRUE(child->Wait().has_value());
       }},
      {"gives it up in another process", true,
       [](std::unique_ptr<LifeSign>&, test::ChildProcess* child) {
         child->CloseInput();  // the helper ends normally, its holds given up
         ASSERT_TRUE(child->Wait().has_value());
       }},
  };
  std::unique_ptr<LifeSign> mine = LifeSign::Hold(kSign);
  ASSERT_TRUE(mine);
  mine.reset();
  auto oldObserver = LifeSign::Watch(kSign);
  ASSERT_TRUE(oldObserver);
  uint64_t start = 1;
  for (const HolderEnd& end : ends) {
    SCOPED_TRACE(end.what);
    ++start;
    std::unique_ptr<test::ChildProcess> child;
    if (end.inChild) {
      child = test::StartPlatformChild();
      ASSERT_TRUE(child);
      ASSERT_EQ(child->Command(std::string("life-hold ") + kSign, "child: life-hold").value_or(""),
                "child: life-hold " + std::to_string(start));
    } else {
      mine = LifeSign::Hold(kSign);
      ASSERT_TRUE(mine);
      ASSERT_EQ(mine->Start(), start);
    }
    auto newObserver = LifeSign::Watch(kSign);
    ASSERT_TRUE(newObserver);
    for (const LifeSign* observer : {oldObserver.get(), newObserver.get()}) {
      EXPECT_EQ(observer->LiveStart(), start);
      EXPECT_EQ(AnswerWithoutSystemCalls(*observer), start) << "a live test made a system call (nullopt)";
    }

    end.end(mine, child.get());
    EXPECT_EQ(oldObserver->LiveStart(), 0u);
    EXPECT_EQ(newObserver->LiveStart(), 0u);
    auto lateObserver = LifeSign::Watch(kSign);
    ASSERT_TRUE(lateObserver);
    EXPECT_EQ(lateObserver->LiveStart(), 0u);
  }
  mine = LifeSign::Hold(kSign);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Start(), start + 1);
  EXPECT_EQ(oldObserver->LiveStart(), start + 1);
}

// A holder's process that forked shares its locks with the fork: when the
// holder gives the sign up, its word says gone, but a fork that keeps its
// copy of the holder still holds the sign until it ends. A fork that
// destroys its copy neither hangs waiting for a thread it does not have nor
// clears the holder's word.
TEST(LifeSignTest, AForkOfTheHolderKeepsTheSign) {
  struct Case {
    bool forkDestroysItsCopy;
    bool heldAfterGivingUp;
  };
  auto observer = std::unique_ptr<LifeSign>();
  uint64_t start = 0;
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.forkDestroysItsCopy ? "the fork destroys its copy" : "the fork keeps its copy");
    auto holder = LifeSign::Hold(kSign);
    ASSERT_TRUE(holder);
    start = holder->Start();
    if (!observer) observer = LifeSign::Watch(kSign);
    ASSERT_TRUE(observer);
    ASSERT_EQ(observer->LiveStart(), start);
    int release[2];
    int ready[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(release[1]);
      close(ready[0]);
      if (c.forkDestroysItsCopy) holder.reset();
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // Ends when told or when the test process is gone.
      _exit(read(release[0], &byte, 1) < 0 ? 1 : 0);
    }
    close(release[0]);
    close(ready[1]);
    ASSERT_GT(pid, 0);
    pollfd wait{ready[0], POLLIN, 0};
    const bool forkReady = poll(&wait, 1, 10000) == 1;
    close(ready[0]);
    if (!forkReady) kill(pid, SIGKILL);
    EXPECT_TRUE(forkReady) << "the fork hangs";
    EXPECT_EQ(AnswerWithoutSystemCalls(*observer), start) << "the fork changed the holder's word";

    holder.reset();
    EXPECT_EQ(observer->LiveStart(), c.heldAfterGivingUp ? start : 0u);
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(observer->LiveStart(), 0u);
  }
}

// Observers racing a holder that starts again and again, some sharing one
// handle, never report a start that was not live at some moment of their
// call: not one given up before the call began (as a new holder's word
// paired with an old start would be), nor one not yet begun.
TEST(LifeSignTest, ObserversRacingRestartsReportOnlyLiveStarts) {
  constexpr uint64_t kHolds = 400;
  constexpr uint64_t kSeenEvery = 20;
  std::atomic<uint64_t> taking{1};    // the start being taken or held
  std::atomic<uint64_t> released{0};  // the last start fully given up
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<uint64_t> wrongStart{0};
  auto holder = LifeSign::Hold(kSign);
  ASSERT_TRUE(holder);
  auto shared = LifeSign::Watch(kSign);
  ASSERT_TRUE(shared);
  std::vector<std::unique_ptr<LifeSign>> own;
  std::vector<const LifeSign*> handles = {shared.get(), shared.get()};
  for (int k = 0; k < 2; ++k) {
    own.push_back(LifeSign::Watch(kSign));
    ASSERT_TRUE(own.back());
    handles.push_back(own.back().get());
  }
  std::vector<std::thread> observers;
  for (const LifeSign* handle : handles) {
    observers.emplace_back([&, handle] {
      while (!done.load()) {
        const uint64_t givenUp = released.load();
        const uint64_t start = handle->LiveStart();
        const uint64_t begun = taking.load();
        if (start != 0 && (start <= givenUp || start > begun)) {
          wrong.fetch_add(1);
          wrongStart.store(start);
        }
        if (start != 0 && start > seen.load()) seen.store(start);
      }
    });
  }
  for (uint64_t start = 1; start <= kHolds; ++start) {
    if (start > 1) {
      taking.store(start);
      holder = LifeSign::Hold(kSign);
      if (!holder || holder->Start() != start) break;
    }
    // Now and then the holder stays until an observer has seen it.
    if (start % kSeenEvery == 0 && !test::WaitFor([&] { return seen.load() >= start; })) break;
    holder.reset();
    released.store(start);
  }
  const uint64_t reached = released.load();
  done.store(true);
  for (std::thread& t : observers) t.join();
  EXPECT_EQ(reached, kHolds);
  EXPECT_EQ(wrong.load(), 0) << "e.g. start " << wrongStart.load();
}

}  // namespace
}  // namespace sorvik::platform
