// The power-supply finder against sorvikvmu-announcer in its own process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "QxToolDll.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kLeadIn[] = "Sorvik VMU: ";

// CTest runs this program's tests one at a time, but two build trees'
// suites may run at once on one machine: the port is taken in turns across
// processes through a lock file, which the kernel frees when the process
// ends however it ends.
class AnnouncementPortTurn : public ::testing::Environment {
 public:
  void SetUp() override {
    fd_ = open("/tmp/sorvik-udp-49160.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
    // Every test here ends within a minute; a few may be queued ahead.
    ASSERT_TRUE(WaitFor([this] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(5)))
        << "another process kept the announcement port's turn";
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[maybe_unused]] ::testing::Environment* const kPortTurn =
    ::testing::AddGlobalTestEnvironment(new AnnouncementPortTurn);

// A started announcer that has printed "ok ready".
std::unique_ptr<ChildProcess> StartAnnouncer(const std::vector<std::string>& args) {
  auto announcer = std::make_unique<ChildProcess>(BinPath("sorvikvmu-announcer"), args);
  EXPECT_TRUE(announcer->Started());
  EXPECT_TRUE(announcer->WaitForLine("ok ready").has_value());
  return announcer;
}

// Whether some socket of this machine is bound to UDP port 49160.
bool AnnouncementPortBound() {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, ":C008") == 0) return true;
  }
  return false;
}

struct FindResult {
  QxRetVal status;
  int length;
  std::string text;
  milliseconds elapsed;
};

FindResult Find(const std::string& name, int timeoutMs, int length = 16) {
  std::vector<char> buffer(static_cast<size_t>(length) + 1, 'x');
  const auto start = Clock::now();
  const QxRetVal status = _QxFindVmuIp(name.c_str(), timeoutMs, &length, buffer.data());
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return {status, length, std::string(buffer.data(), buffer.size()), elapsed};
}

// Starts a search in the background and returns once it listens.
std::future<FindResult> FindInBackground(const std::string& name, int timeoutMs) {
  auto result = std::async(std::launch::async, [=] { return Find(name, timeoutMs); });
  EXPECT_TRUE(WaitFor(AnnouncementPortBound)) << "the finder never bound its port";
  return result;
}

TEST(VmuFinderTest, FindsTheDeviceAndSizesTheBuffer) {
  auto announcer = StartAnnouncer({"--name=DEV-12", "--interval-ms=20"});

  FindResult found = Find("DEV-12", 5000, 16);
  EXPECT_EQ(found.status, QxSuccess);
  EXPECT_EQ(found.length, 9);
  EXPECT_EQ(found.text.substr(0, 9), "127.0.0.1");
  EXPECT_EQ(found.text.substr(9), std::string(7, '\0') + "x") << "the caller's 16 bytes are zero beyond the text";

  FindResult small = Find("DEV-12", 5000, 9);
  EXPECT_EQ(small.status, QxValueAdjusted);
  EXPECT_EQ(small.length, 10);
  EXPECT_EQ(small.text, std::string(9, '\0') + "x") << "only the caller's 9 bytes are touched";

  FindResult none = Find("DEV-12", 5000, 0);
  EXPECT_EQ(none.status, QxValueAdjusted);
  EXPECT_EQ(none.length, 10);
}

TEST(VmuFinderTest, RefusesUnusableArguments) {
  char text[16];
  int length = sizeof text;
  EXPECT_EQ(_QxFindVmuIp(nullptr, 0, &length, text), QxError);
  EXPECT_EQ(_QxFindVmuIp("DEV-12", 0, nullptr, text), QxError);
  EXPECT_EQ(_QxFindVmuIp("DEV-12", 0, &length, nullptr), QxError);
  length = -1;
  EXPECT_EQ(_QxFindVmuIp("DEV-12", 0, &length, text), QxError);
  EXPECT_EQ(length, -1);
}

TEST(VmuFinderTest, OtherDevicesAreSkippedUntilTheTimeOut) {
  // The match is exact: neither another case nor a longer name will do.
  auto lower = StartAnnouncer({"--name=dev-12", "--interval-ms=20"});
  auto longer = StartAnnouncer({"--name=DEV-123", "--interval-ms=20"});
  const FindResult result = Find("DEV-12", 600);
  EXPECT_EQ(result.status, QxTimeout);
  EXPECT_EQ(result.length, 0);
  EXPECT_EQ(result.text, std::string(16, '\0') + "x");
  // The wait is counted in whole milliseconds of the tick, so it may end up to a tick short of 600.
  EXPECT_GE(result.elapsed, milliseconds(598));
  EXPECT_LT(result.elapsed, milliseconds(5000));
  // They were announcing all along.
  const auto paused = lower->Command("pause", "ok pause");
  ASSERT_TRUE(paused.has_value());
  EXPECT_NE(*paused, "ok pause sent=0");
}

TEST(VmuFinderTest, TimeOutZeroAnswersAtOnce) {
  auto announcer = StartAnnouncer({"--name=DEV-12", "--interval-ms=20"});
  const FindResult result = Find("DEV-12", 0);
  EXPECT_EQ(result.status, QxTimeout);
  EXPECT_EQ(result.length, 0);
  EXPECT_LT(result.elapsed, milliseconds(1000));
  EXPECT_EQ(Find("DEV-12", -5).status, QxTimeout);
}

TEST(VmuFinderTest, FindsADeviceThatStartsAnnouncingDuringTheWait) {
  auto search = FindInBackground("DEV-12", 10000);
  auto announcer = StartAnnouncer({"--name=DEV-12", "--interval-ms=50"});
  const FindResult result = search.get();
  EXPECT_EQ(result.status, QxSuccess);
  EXPECT_EQ(result.text.substr(0, 10), std::string("127.0.0.1") + '\0');
  EXPECT_LT(result.elapsed, milliseconds(10000));
}

TEST(VmuFinderTest, AnAnnouncementFromAnotherAddressIsSkipped) {
  auto announcer = StartAnnouncer({"--name=DEV-12", "--ip=192.168.1.50", "--interval-ms=20"});
  DebugCapture capture;
  const FindResult result = Find("DEV-12", 500);
  EXPECT_EQ(result.status, QxTimeout);
  EXPECT_GE(capture.Count("QxToolDll::ListenForVmuAnnouncement: skipped DEV-12 announced as 192.168.1.50 from "
                          "127.0.0.1\n"),
            1);
}

TEST(VmuFinderTest, APortThatCannotBeBoundAnswersAtOnce) {
  // A socket without address reuse keeps every other socket off the port.
  const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(49160);
  ASSERT_EQ(bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  DebugCapture capture;
  const FindResult result = Find("DEV-12", 10000);
  close(blocker);
  EXPECT_EQ(result.status, QxTimeout);
  EXPECT_LT(result.elapsed, milliseconds(2000));
  EXPECT_TRUE(capture.Contains("QxToolDll::ListenForVmuAnnouncement: cannot bind UDP port 49160: "));
}

// Datagrams that are no announcement (as `raw` texts, C escapes allowed).
struct MalformedCase {
  const char* label;
  std::string raw;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class VmuFinderMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Alone, the datagram finds nothing; followed by a good announcement, the
// good one is found.
TEST_P(VmuFinderMalformedTest, IsSkippedAndListeningGoesOn) {
  auto announcer = StartAnnouncer({});
  DebugCapture capture;
  {
    auto search = FindInBackground("DEV-12", 300);
    ASSERT_TRUE(announcer->Command("raw " + GetParam().raw, "ok raw").has_value());
    EXPECT_EQ(search.get().status, QxTimeout);
  }
  auto search = FindInBackground("DEV-12", 10000);
  ASSERT_TRUE(announcer->Command("raw " + GetParam().raw, "ok raw").has_value());
  ASSERT_TRUE(announcer->Command("announce DEV-12 127.0.0.1", "ok announce").has_value());
  const FindResult result = search.get();
  EXPECT_EQ(result.status, QxSuccess);
  EXPECT_EQ(result.text.substr(0, 10), std::string("127.0.0.1") + '\0');
  EXPECT_FALSE(capture.Contains("skipped")) << "a malformed datagram never reaches the address check";
}

std::string Lead(const std::string& rest) { return kLeadIn + rest; }

INSTANTIATE_TEST_SUITE_P(
    Datagrams, VmuFinderMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", ""}, MalformedCase{"ShorterThanTheLeadIn", "DEV-12"},
        MalformedCase{"OnlyTheLeadIn", kLeadIn}, MalformedCase{"NoIsOnIp", Lead("DEV-12 127.0.0.1 (x)")},
        MalformedCase{"IsOnIpInsideTheLeadIn", "Sorvik is on IP 127.0.0.1 (x)"},
        MalformedCase{"IsOnIpRightAfterTheLeadIn", Lead("is on IP 127.0.0.1 (x)")},
        MalformedCase{"NoNameBeforeIsOnIp", Lead(" is on IP 127.0.0.1 (x)")},
        MalformedCase{"EndsAtIsOnIp", Lead("DEV-12 is on IP")},
        MalformedCase{"EndsAfterIsOnIp", Lead("DEV-12 is on IP ")},
        MalformedCase{"NoParenthesis", Lead("DEV-12 is on IP 127.0.0.1")},
        MalformedCase{"ParenthesisOnlyBeforeTheAddress", "Sorvik(VMU): DEV-12 is on IP 127.0.0.1"},
        MalformedCase{"ParenthesisRightAfterIsOnIp", Lead("DEV-12 is on IP(x)")},
        MalformedCase{"EmptyAddress", Lead("DEV-12 is on IP  (x)")},
        MalformedCase{"NulInTheName", Lead("DEV-12\\0 is on IP 127.0.0.1 (x)")},
        MalformedCase{"ExactlyTheBufferSize", Lead("DEV-12 is on IP 127.0.0.1 (" + std::string(1024 - 40, 'f') + ")")},
        MalformedCase{"LargerThanTheBuffer", Lead("DEV-12 is on IP 127.0.0.1 (" + std::string(3000, 'f') + ")")},
        MalformedCase{"ControlBytes", "\\x01\\x02\\xff\\r\\n\\t is on IP \\xfe("}),
    [](const ::testing::TestParamInfo<MalformedCase>& testInfo) { return std::string(testInfo.param.label); });

TEST(VmuFinderTest, AnnouncementsUpToTheBufferSizeAreRead) {
  // 1023 bytes, with a trailing NUL as some senders add: still an announcement.
  auto announcer = StartAnnouncer({});
  auto search = FindInBackground("DEV-12", 10000);
  const std::string text = Lead("DEV-12 is on IP 127.0.0.1 (" + std::string(1022 - 40, 'f') + ")");
  ASSERT_EQ(text.size(), 1022u);
  ASSERT_TRUE(announcer->Command("raw " + text + "\\0", "ok raw").has_value());
  const FindResult result = search.get();
  EXPECT_EQ(result.status, QxSuccess);
  EXPECT_LT(result.elapsed, milliseconds(5000)) << "found from the long datagram, not after the time-out";
}

// The text ends at its first NUL; a sender's fixed-size buffer may hold
// anything after it, as leftovers of an older, longer text.
TEST(VmuFinderTest, BytesAfterTheFirstNulAreIgnored) {
  for (const std::string& tail : {std::string("garbage"), std::string("IP 10.9.8.7 (y)\\0\\xff\\x01")}) {
    SCOPED_TRACE(tail);
    auto announcer = StartAnnouncer({});
    auto search = FindInBackground("DEV-12", 10000);
    ASSERT_TRUE(announcer->Command("raw " + Lead("DEV-12 is on IP 127.0.0.1 (x)\\0" + tail), "ok raw").has_value());
    const FindResult result = search.get();
    EXPECT_EQ(result.status, QxSuccess);
    EXPECT_EQ(result.text.substr(0, 10), std::string("127.0.0.1") + '\0');
    EXPECT_LT(result.elapsed, milliseconds(5000)) << "found from that datagram, not after the time-out";
  }
}

TEST(VmuAnnouncerTest, SendsOnlyToLoopback) {
  for (const char* to : {"--to=10.0.0.1", "--to=192.168.1.255", "--to=255.255.255.255", "--to=localhost"}) {
    ChildProcess announcer(BinPath("sorvikvmu-announcer"), {"--name=DEV-12", to});
    ASSERT_TRUE(announcer.Started());
    EXPECT_EQ(announcer.Wait(), 2) << to;
    EXPECT_TRUE(announcer.OutputLines().empty()) << to << ": nothing may be sent";
  }
  auto accepted = StartAnnouncer({"--to=127.1.2.3"});
  EXPECT_TRUE(accepted->Command("quit", "ok quit sent=0").has_value());
  EXPECT_EQ(accepted->Wait(), 0);
}

}  // namespace
}  // namespace sorvik::test
