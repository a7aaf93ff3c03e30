// A recorder that answers one hand-shake of a listing late, or never: the
// listing answers 8, and every later listing of sources or of element
// descriptions, in this process and in another, answers a failure code or
// exactly the recorder's entries. The recorder counts the hand-shakes of a
// listing (count, then one per entry), so a listing left part-way would put
// every later one out of step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "SelfChild.h"
#include "UserDataTestSupport.h"

namespace sorvik::test {
namespace {

constexpr const char* kSourcesQuery = "SORVIKQueryRegDataSources";
constexpr const char* kDescQuery = "SORVIKQueryRegDataDescription";
// The late listing's API time-out; the lateness of each case is relative
// to it (1.4, 3 and 10 times).
constexpr int32_t kShortTimeoutMs = 50;
// Later listings are not about the time-out: a budget a starved machine
// meets.
constexpr int32_t kAmpleTimeoutMs = 10000;
constexpr const char* kDescribed = "Late/Seven";

// One listing's answer as text: the status, then the entries.
struct Listing {
  int32_t status = -1;
  std::vector<std::string> entries;

  bool Failed() const { return status != QxSuccess && status != QxValueAdjusted; }
  std::string Text() const {
    std::string out = std::to_string(status);
    for (const std::string& e : entries) out += "|" + e;
    return out;
  }
};

// Which length a caller passes: kBySize asks for the count first (null
// arrays), then passes arrays of that length; any other value is passed at
// once with arrays of that length.
constexpr int32_t kBySize = -1;

Listing ListSources(int32_t length) {
  Listing out;
  if (length == kBySize) {
    length = 0;
    out.status = _QxGetRegUserDataSources(&length, nullptr, nullptr, nullptr);
    if (out.status != QxValueAdjusted) return out;
  }
  const int32_t asked = length;
  std::vector<char> names(256 * static_cast<size_t>(asked) + 1, '\0');
  std::vector<int32_t> elements(static_cast<size_t>(asked) + 1, -1);
  std::vector<int32_t> types(static_cast<size_t>(asked) + 1, -1);
  out.status = _QxGetRegUserDataSources(&length, names.data(), elements.data(), types.data());
  if (out.Failed()) return out;
  for (int32_t i = 0; i < std::min(asked, length); ++i) {
    out.entries.push_back(DescriptionAt(names, static_cast<size_t>(i)) + "," + std::to_string(elements[i]) + "," +
                          std::to_string(types[i]));
  }
  // A length other than the one asked for is an answer of its own.
  if (length != asked) out.entries.push_back("length " + std::to_string(length));
  return out;
}

Listing ListDescriptions(int32_t count) {
  Listing out;
  if (count == kBySize) {
    count = 0;
    out.status = _QxGetRegUserDataDesc(kDescribed, &count, nullptr);
    if (out.status != QxValueAdjusted) return out;
  }
  const int32_t asked = count;
  std::vector<char> texts(256 * static_cast<size_t>(asked) + 1, '\0');
  out.status = _QxGetRegUserDataDesc(kDescribed, &count, texts.data());
  if (out.Failed()) return out;
  for (int32_t i = 0; i < std::min(asked, count); ++i) out.entries.push_back(DescriptionAt(texts, i));
  if (count != asked) out.entries.push_back("count " + std::to_string(count));
  return out;
}

// The helper process: "<sources|descriptions> <api time-out> <length>"
// answers "child: <status>|<entry>|..."; "ini <api time-out>" answers
// "child: ini <status>" of a request that needs the RC mutex.
void RunListingChild() {
  ChildReply("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    int32_t timeoutMs = kAmpleTimeoutMs;
    int32_t length = kBySize;
    in >> what >> timeoutMs >> length;
    if (what == "quit") break;
    _QxSetTimeout(timeoutMs);
    if (what == "sources") ChildReply(ListSources(length).Text());
    if (what == "descriptions") ChildReply(ListDescriptions(length).Text());
    if (what == "ini") ChildReply("ini " + std::to_string(_QxSaveIniFile(nullptr)));
  }
  _QxCleanupDll();
}

[[maybe_unused]] const bool kChildRegistered = RegisterSelfChild("LateListingChild", RunListingChild);

// The listing of the helper process, run with `timeoutMs` and `length`.
std::string ListInChild(ChildProcess& child, const std::string& what, int32_t timeoutMs, int32_t length) {
  const auto line = child.Command(what + " " + std::to_string(timeoutMs) + " " + std::to_string(length), "child: ",
                                  std::chrono::seconds(60));
  if (!line) return "<no answer>";
  return line->substr(line->find("child: ") + 7);
}

struct LateCase {
  const char* label;
  // The stand-in's reset of the listing's hand-shakes: late by this many
  // ms, or never (0).
  uint32_t lateMs;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.label; }

struct Kind {
  const char* label;
  const char* event;
  Listing (*list)(int32_t length);
  const char* childCommand;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.label; }

class LateListing : public StandInTest, public ::testing::WithParamInterface<std::tuple<Kind, LateCase>> {
 protected:
  // Three sources of 7, 3 and 5 elements, whose descriptions only the
  // recorder gives (no source mutex).
  void Register(StandInProcess& standIn) {
    standIn.Must("userdata nomutex on");
    _QxSetTimeout(kAmpleTimeoutMs);
    const auto seven = DescriptionArray({"s0", "s1", "s2", "s3", "s4", "s5", "s6"});
    const auto three = DescriptionArray({"t0", "t1", "t2"});
    const auto five = DescriptionArray({"f0", "f1", "f2", "f3", "f4"});
    ASSERT_EQ(_QxRegisterUserDataBuf(kDescribed, 7, seven.data(), 0), QxSuccess);
    ASSERT_EQ(_QxRegisterUserDataWrite("Late/Three", 3, three.data(), 0), QxSuccess);
    ASSERT_EQ(_QxRegisterUserDataNoStore("Late/Five", 5, five.data()), QxSuccess);
  }
};

TEST_P(LateListing, LaterListingsFailOrAreExact) {
  const auto& [kind, late] = GetParam();
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  ASSERT_NO_FATAL_FAILURE(Register(standIn));
  const Listing truth = kind.list(kBySize);
  ASSERT_EQ(truth.status, QxSuccess);
  if (std::string(kind.label) == "sources") {
    std::vector<std::string> sorted = truth.entries;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<std::string>{"Late/Five,5,2", "Late/Seven,7,0", "Late/Three,3,1"}));
  } else {
    ASSERT_EQ(truth.entries, (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6"}));
  }
  const auto exact = static_cast<int32_t>(truth.entries.size());

  const std::string event = kind.event;
  _QxSetTimeout(kShortTimeoutMs);
  standIn.Must(late.lateMs > 0 ? "late " + event + " " + std::to_string(late.lateMs) : "noreset " + event);
  // The poll counts its sleep steps, not the clock: on a starved machine
  // the late answer may still come within them, and then it must be exact.
  const Listing lateOne = kind.list(kBySize);
  if (late.lateMs == 0 || lateOne.status != QxSuccess) {
    EXPECT_EQ(lateOne.status, QxTimeout) << lateOne.Text();
  } else {
    EXPECT_EQ(lateOne.Text(), truth.Text());
  }

  auto child = StartSelfChild("LateListingChild");
  ASSERT_TRUE(child);
  if (late.lateMs > 0) {
    // The recorder answers in time again, and its late answer has come.
    standIn.Must("late " + event + " 0");
    ASSERT_TRUE(WaitFor([&] { return !EventIsSet(event); }, std::chrono::seconds(30)));
    _QxSetTimeout(kAmpleTimeoutMs);
    // Either process may be the first to list again, with either length.
    EXPECT_EQ(ListInChild(*child, kind.childCommand, kAmpleTimeoutMs, exact), truth.Text());
    EXPECT_EQ(kind.list(exact).Text(), truth.Text());
    EXPECT_EQ(kind.list(kBySize).Text(), truth.Text());
    EXPECT_EQ(ListInChild(*child, kind.childCommand, kAmpleTimeoutMs, kBySize), truth.Text());
  } else {
    // A recorder that never answers gets a failure from every later
    // listing, and the RC mutex is free for other requests.
    for (int32_t length : {kBySize}) {
      const Listing again = kind.list(length);
      EXPECT_TRUE(again.Failed()) << again.Text();
      const std::string inChild = ListInChild(*child, kind.childCommand, kShortTimeoutMs, length);
      EXPECT_TRUE(inChild.rfind(std::to_string(QxTimeout), 0) == 0 || inChild.rfind(std::to_string(QxError), 0) == 0)
          << inChild;
    }
    EXPECT_EQ(child->Command("ini " + std::to_string(kAmpleTimeoutMs), "child: ini"), "child: ini 4");
  }
  child->WriteLine("quit");
  EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateListing,
    ::testing::Combine(::testing::Values(Kind{"sources", kSourcesQuery, ListSources, "sources"},
                                         Kind{"descriptions", kDescQuery, ListDescriptions, "descriptions"}),
                       ::testing::Values(LateCase{"late1_4x", kShortTimeoutMs * 14 / 10},
                                         LateCase{"late3x", kShortTimeoutMs * 3},
                                         LateCase{"late10x", kShortTimeoutMs * 10}, LateCase{"never", 0})),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).label) + "_" + std::get<1>(p.param).label;
    });

}  // namespace
}  // namespace sorvik::test
