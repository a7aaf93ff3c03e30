/*
 * Tests the message bus: the per-user folder and the refusal to use it once it has been tampered
 * with, name registration shared across processes, and posting and broadcasting between endpoints.
 * It also covers cleanup when an endpoint's process dies or its thread cannot start, plus the
 * ordering and waiting of queued messages. Cross-process cases drive a BusChild helper with text
 * commands, and ChildHandle and ParseGot turn its one-line answers back into numbers. The folder
 * test removes and recreates the folder before each of its cases, so each one starts from a fresh
 * private folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "BusChild.h"
#include "TestSupport.h"
#include "platform/MessageBus.h"

namespace sorvik::platform {
namespace {

using Kind = BusEndpoint::Kind;

// Total CPU time of the process, used to show that Wait sleeps rather than spins; for example 1 s
// and 250000000 ns give 1.25.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The numbers of a "child: got ..." line.
struct Got {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint32_t sender = 0;
};

Got ParseGot(const std::string& line) {
  Got g;
  // Fields that a shorter line does not supply stay zero.
  std::sscanf(line.c_str(), "child: got %u %lu %ld %u", &g.message, &g.wParam, &g.lParam, &g.sender);
  return g;
}

uint32_t ChildHandle(test::ChildProcess& child, const std::string& kind) {
  const auto line = child.Command("make " + kind, "child: handle");
  // Gives 0 when no answer came; otherwise the decimal after the prefix, so "child: handle 42"
  // gives 42.
  return line ? static_cast<uint32_t>(std::stoul(line->substr(std::string("child: handle ").size()))) : 0;
}

TEST(MessageBusTest, FolderIsPrivateToTheUser) {
  ASSERT_TRUE(EnsureMessageBusFolder());
  struct stat st {};
  ASSERT_EQ(lstat(MessageBusFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 includes the special bits, so they must be clear as well as group and other
  // access.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_NE(MessageBusFolder().find(test::TestNamespace()), std::string::npos) << "one folder per namespace";

  // The umask does not widen or narrow it.
  RemoveMessageBusFolder();
  // A umask of 0777 would strip every permission from a plain mkdir, so still getting 0700 shows
  // the folder's mode does not depend on umask.
  const mode_t old = umask(0777);
  const bool made = EnsureMessageBusFolder();
  umask(old);
  ASSERT_TRUE(made);
  ASSERT_EQ(lstat(MessageBusFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A folder another program left open, or one replaced by a symbolic link
// (even to a private folder of ours), is never used.
TEST(MessageBusTest, RefusesAFolderLeftOpenOrReplacedByALink) {
  namespace fs = std::filesystem;
  const std::string folder = MessageBusFolder();
  const std::string elsewhere = test::TempDir() + "/private";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int errnoSeen;
  };
  // Each case damages the folder after an endpoint and a registration already exist, and names the
  // errno that EnsureMessageBusFolder must leave.
  const Case cases[] = {
      {"mode 0755", [&] { ASSERT_EQ(chmod(folder.c_str(), 0755), 0); }, EPERM},
      {"symbolic link",
       [&] {
         fs::remove_all(folder);
         fs::create_directory_symlink(elsewhere, folder);
       },
       ELOOP},
      {"plain file",
       [&] {
         fs::remove_all(folder);
         std::FILE* f = std::fopen(folder.c_str(), "w");
         ASSERT_NE(f, nullptr);
         std::fclose(f);
       },
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    if (fs::is_symlink(folder) || fs::is_regular_file(folder)) fs::remove(folder, ec);  // from the case before
    // Start every case from a freshly made private folder with a working endpoint and a registered
    // number.
    RemoveMessageBusFolder();
    ASSERT_TRUE(EnsureMessageBusFolder());
    auto before = BusEndpoint::Create(Kind::kMessageOnly);
    ASSERT_TRUE(before);
    const uint32_t message = RegisterBusMessage("Probe");
    ASSERT_NE(message, 0u);

    c.prepare();
    errno = 0;
    // After the damage every bus operation fails: creating and registering, and also posting and
    // broadcasting through the endpoint made before it; broadcast gives -1.
    EXPECT_FALSE(EnsureMessageBusFolder());
    EXPECT_EQ(errno, c.errnoSeen);
    EXPECT_EQ(BusEndpoint::Create(Kind::kTopLevel), nullptr);
    EXPECT_EQ(RegisterBusMessage("Probe"), 0u);
    EXPECT_FALSE(before->Post(before->handle(), message, 0, 0));
    EXPECT_EQ(before->Broadcast(message, 0, 0), -1);
    if (c.errnoSeen == EPERM) chmod(folder.c_str(), 0700);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
  std::error_code ec;
  fs::remove(folder, ec);
}

TEST(MessageBusTest, OneNumberPerNameAcrossProcesses) {
  auto child = test::StartBusChild();
  ASSERT_TRUE(child);
  const uint32_t hello = RegisterBusMessage("VMU_RemoteControlMessage1");
  const uint32_t other = RegisterBusMessage("Another message");
  // Registered numbers lie in 0xC000..0xFFFF; the same name gives the same number in both
  // processes and a different name a different one.
  EXPECT_GE(hello, 0xC000u);
  EXPECT_LE(hello, 0xFFFFu);
  EXPECT_NE(hello, other);
  EXPECT_EQ(RegisterBusMessage("VMU_RemoteControlMessage1"), hello);
  EXPECT_EQ(child->Command("register VMU_RemoteControlMessage1", "child: number").value_or(""),
            "child: number " + std::to_string(hello));
  // The child's reader takes one word, so it gets the literal "Another%20message"; that must not
  // map to the number of "Another message".
  EXPECT_EQ(child->Command("register Another%20message", "child: number").value_or(""),
            "child: number " + std::to_string(RegisterBusMessage("Another%20message")));
  EXPECT_NE(RegisterBusMessage("Another%20message"), other) << "names are not confused by their encoding";
}

size_t FolderEntries() {
  // Counts names in the bus folder, to see whether an endpoint left one behind.
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(MessageBusFolder()), std::filesystem::directory_iterator()));
}

TEST(MessageBusTest, PostsAndBroadcastsBetweenProcesses) {
  auto child = test::StartBusChild();
  ASSERT_TRUE(child);
  const uint32_t msg = RegisterBusMessage("VMU_RemoteControlMessage1");
  const uint32_t childTop = ChildHandle(*child, "top");
  ASSERT_NE(childTop, 0u);
  EXPECT_LT(childTop, 0x80000000u) << "fits a signed 32-bit lParam";
  auto own = BusEndpoint::Create(Kind::kMessageOnly);
  auto ownTop = BusEndpoint::Create(Kind::kTopLevel);
  ASSERT_TRUE(own && ownTop);
  EXPECT_NE(own->handle(), ownTop->handle());

  // The broadcast reaches both top-level endpoints, not the message-only one.
  EXPECT_EQ(own->Broadcast(msg, 0xE001, own->handle()), 2);
  auto line = child->Command("take " + std::to_string(msg) + " 5000", "child: ");
  ASSERT_TRUE(line);
  const Got hello = ParseGot(*line);
  EXPECT_EQ(hello.wParam, 0xE001u);
  EXPECT_EQ(hello.lParam, static_cast<int64_t>(own->handle()));
  EXPECT_EQ(hello.sender, own->handle()) << "the sender is the posting endpoint";
  BusMessage m;
  ASSERT_TRUE(ownTop->Wait(msg, 5000));
  EXPECT_TRUE(ownTop->Take(msg, &m));
  EXPECT_FALSE(own->Wait(msg, 50)) << "a message-only endpoint gets no broadcast";

  // A reply to the handle from the broadcast; every word arrives whole.
  const std::string post = "post " + std::to_string(own->handle()) + " " + std::to_string(msg) + " " +
                           std::to_string(0xFFFF0000E016ull) + " -2500";
  // wParam uses its top bits and lParam is negative, so any truncation or sign loss on the way
  // would show.
  EXPECT_EQ(child->Command(post, "child: post").value_or(""), "child: post true");
  ASSERT_TRUE(own->Wait(msg, 5000));
  ASSERT_TRUE(own->Take(msg, &m));
  EXPECT_EQ(m.message, msg);
  EXPECT_EQ(m.wParam, 0xFFFF0000E016ull);
  EXPECT_EQ(m.lParam, -2500);
  EXPECT_EQ(m.sender, childTop);
  EXPECT_FALSE(own->Take(msg, &m)) << "taken with remove";

  // The child's endpoint is gone once it ends; posting to it fails.
  child->CloseInput();
  // Waiting for the exit makes sure the child's endpoint has ended before the post is tried.
  ASSERT_TRUE(child->Wait());
  EXPECT_FALSE(own->Post(childTop, msg, 0, 0));
  // Handle 0 is also refused; ChildHandle uses it to mean failure.
  EXPECT_FALSE(own->Post(0, msg, 0, 0));
}

// A program killed leaves its endpoint's name behind; posts and looks find
// it gone all the same.
TEST(MessageBusTest, AnEndpointOfAKilledProgramIsGone) {
  auto child = test::StartBusChild();
  ASSERT_TRUE(child);
  const uint32_t msg = RegisterBusMessage("VMU_RemoteControlMessage1");
  const uint32_t childEndpoint = ChildHandle(*child, "msg");
  ASSERT_NE(childEndpoint, 0u);
  auto own = BusEndpoint::Create(Kind::kMessageOnly);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->Reaches(childEndpoint));
  EXPECT_TRUE(own->Post(childEndpoint, msg, 1, 2));

  const size_t names = FolderEntries();
  child->Kill(SIGKILL);
  ASSERT_TRUE(child->Wait());
  // Even with the name left in place, Reaches and Post fail and leave an errno that BusPeerGone
  // accepts.
  EXPECT_EQ(FolderEntries(), names) << "the killed program's name stays";
  errno = 0;
  EXPECT_FALSE(own->Reaches(childEndpoint));
  EXPECT_TRUE(BusPeerGone(errno)) << errno;
  errno = 0;
  EXPECT_FALSE(own->Post(childEndpoint, msg, 1, 2));
  EXPECT_TRUE(BusPeerGone(errno)) << errno;
  // A live endpoint still reaches itself, so the failure belongs to the dead peer only.
  EXPECT_TRUE(own->Reaches(own->handle()));
}

// An endpoint whose receiving thread cannot start is not made, and keeps
// neither a descriptor nor its name.
TEST(MessageBusTest, AnEndpointWithoutItsThreadLeavesNothingBehind) {
  auto child = test::StartBusChild();
  ASSERT_TRUE(child);
  // Counts are taken after the folder exists, so creating the folder is not mistaken for a leak.
  ASSERT_TRUE(child->Command("register Leak", "child: number")) << "makes the folder";
  const auto fds = child->Command("fds", "child: fds");
  ASSERT_TRUE(fds);
  const size_t names = FolderEntries();
  ASSERT_EQ(child->Command("nothreads on", "child: nothreads").value_or(""), "child: nothreads 0");
  // With thread starts forced to fail, make answers handle 0 and neither the descriptor count nor
  // the name count changes.
  EXPECT_EQ(ChildHandle(*child, "msg"), 0u);
  EXPECT_EQ(child->Command("fds", "child: fds"), fds);
  EXPECT_EQ(FolderEntries(), names);
  ASSERT_EQ(child->Command("nothreads off", "child: nothreads").value_or(""), "child: nothreads 0");
  EXPECT_NE(ChildHandle(*child, "msg"), 0u);
}

TEST(MessageBusTest, TakesOneNumberInOrderAndKeepsTheRest) {
  auto a = BusEndpoint::Create(Kind::kMessageOnly);
  auto b = BusEndpoint::Create(Kind::kMessageOnly);
  ASSERT_TRUE(a && b);
  const uint32_t first = RegisterBusMessage("First");
  const uint32_t second = RegisterBusMessage("Second");
  // Interleaves two numbers: first gets lParam 0..2 and second gets 100..102.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->Post(b->handle(), second, 0, 100 + i));
    ASSERT_TRUE(a->Post(b->handle(), first, 0, i));
  }
  BusMessage m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b->Wait(first, 5000));
    ASSERT_TRUE(b->Take(first, &m));
    EXPECT_EQ(m.lParam, i);
  }
  EXPECT_FALSE(b->Take(first, &m));
  for (int i = 0; i < 3; ++i) {
    // No Wait is needed: each second was posted before the last first, which has already been
    // taken.
    ASSERT_TRUE(b->Take(second, &m)) << "still pending";
    EXPECT_EQ(m.lParam, 100 + i);
  }
}

// The kernel holds only a few datagrams per socket; the receiving thread
// keeps a burst far beyond that from being lost.
TEST(MessageBusTest, ABurstArrivesWhole) {
  auto child = test::StartBusChild();
  ASSERT_TRUE(child);
  ASSERT_NE(ChildHandle(*child, "msg"), 0u);
  auto own = BusEndpoint::Create(Kind::kMessageOnly);
  ASSERT_TRUE(own);
  const uint32_t msg = RegisterBusMessage("Burst");
  // 2000 posts exceed what one socket queues, and the 30 s limit gives the child time to finish
  // them.
  constexpr int kCount = 2000;
  EXPECT_EQ(
      child
          ->Command("burst " + std::to_string(own->handle()) + " " + std::to_string(msg) + " " + std::to_string(kCount),
                    "child: burst", std::chrono::seconds(30))
          .value_or(""),
      "child: burst " + std::to_string(kCount));
  BusMessage m;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(own->Wait(msg, 5000)) << i;
    ASSERT_TRUE(own->Take(msg, &m));
    // lParam is the child's loop index, so equality shows nothing was lost or reordered.
    ASSERT_EQ(m.lParam, i);
  }
}

TEST(MessageBusTest, WaitSleepsUntilTheDeadlineOrAMessage) {
  auto own = BusEndpoint::Create(Kind::kMessageOnly);
  auto peer = BusEndpoint::Create(Kind::kMessageOnly);
  ASSERT_TRUE(own && peer);
  const uint32_t msg = RegisterBusMessage("Wake");
  const uint32_t other = RegisterBusMessage("Other");

  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  // Nothing was posted, so Wait must time out after at least 300 ms while using under 0.1 s of
  // CPU.
  EXPECT_FALSE(own->Wait(msg, 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(CpuSeconds() - cpu, 0.1) << "no busy loop";

  // Another number does not end the wait; this one does.
  std::thread poster([&] {
    peer->Post(own->handle(), other, 0, 0);
    peer->Post(own->handle(), msg, 0, 7);
  });
  // other arrives first and must not end the wait; the 10 s limit only guards against a hang.
  EXPECT_TRUE(own->Wait(msg, 10000));
  poster.join();
  BusMessage m;
  ASSERT_TRUE(own->Take(msg, &m));
  EXPECT_EQ(m.lParam, 7);
  EXPECT_EQ(m.sender, peer->handle());
}

}  // namespace
}  // namespace sorvik::platform
