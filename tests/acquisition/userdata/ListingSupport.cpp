/*
 * Makes listings of registered sources and of element descriptions the way callers do, either in
 * this process or in a helper copy of the test program that reads one command per line and answers
 * through ChildReply. With kBySize a listing first asks for the count with null arrays and goes on
 * only when the library answers QxValueAdjusted. It then passes arrays of 256 characters per entry
 * plus a spare slot. The answer becomes "status|entry|..." text, so the listings of the two
 * processes compare as strings.
 */
#include "ListingSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "SelfChild.h"
#include "UserDataTestSupport.h"

namespace sorvik::test {
namespace {

// Later listings are not about the time-out: a budget a starved machine
// meets.
constexpr int32_t kAmpleTimeoutMs = 10000;

// The helper process: "<sources|descriptions> <api time-out> <length>"
// answers "child: <status>|<entry>|..."; "ini <api time-out>" answers
// "child: ini <status>" of a request that needs the RC mutex.
void RunListingChild() {
  ChildReply("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    // These defaults hold for fields a line leaves out: "ini 50" keeps the length at kBySize, and
    // "quit" never reads one.
    int32_t timeoutMs = kAmpleTimeoutMs;
    int32_t length = kBySize;
    in >> what >> timeoutMs >> length;
    if (what == "quit") break;
    // The time-out is set again for each command, so the commands do not share one.
    _QxSetTimeout(timeoutMs);
    if (what == "sources") ChildReply(ListSources(length).Text());
    if (what == "descriptions") ChildReply(ListDescriptions(length).Text());
    if (what == "ini") ChildReply("ini " + std::to_string(_QxSaveIniFile(nullptr)));
  }
  // Reached on "quit" or at the end of input.
  _QxCleanupDll();
}

// Registers the helper under the name that StartListingChild starts.
[[maybe_unused]] const bool kChildRegistered = RegisterSelfChild("LateListingChild", RunListingChild);

}  // namespace

// QxValueAdjusted counts as success, because a listing whose count differs from the asked length
// answers with it.
bool Listing::Failed() const { return status != QxSuccess && status != QxValueAdjusted; }

std::string Listing::Text() const {
  std::string out = std::to_string(status);
  for (const std::string& e : entries) out += "|" + e;
  return out;
}

Listing ListSources(int32_t length) {
  Listing out;
  // With three sources registered, the first call sets length to 3 and answers QxValueAdjusted.
  // Any other status, QxSuccess included, is returned with no entries.
  if (length == kBySize) {
    length = 0;
    out.status = _QxGetRegUserDataSources(&length, nullptr, nullptr, nullptr);
    if (out.status != QxValueAdjusted) return out;
  }
  const int32_t asked = length;
  // Each array gets one slot more than asked, so a count of 0 still passes non-null buffers.
  std::vector<char> names(256 * static_cast<size_t>(asked) + 1, '\0');
  std::vector<int32_t> elements(static_cast<size_t>(asked) + 1, -1);
  std::vector<int32_t> types(static_cast<size_t>(asked) + 1, -1);
  out.status = _QxGetRegUserDataSources(&length, names.data(), elements.data(), types.data());
  if (out.Failed()) return out;
  // Reads only the slots both sides agree on, whether the library reports more entries or fewer
  // than asked.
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
  // As in ListSources, only the slots within both counts are read, and a differing count is an
  // entry of its own.
  for (int32_t i = 0; i < std::min(asked, count); ++i) out.entries.push_back(DescriptionAt(texts, i));
  if (count != asked) out.entries.push_back("count " + std::to_string(count));
  return out;
}

void RegisterThreeSources(StandInProcess& standIn) {
  standIn.Must("userdata nomutex on");
  _QxSetTimeout(kAmpleTimeoutMs);
  const auto seven = DescriptionArray({"s0", "s1", "s2", "s3", "s4", "s5", "s6"});
  const auto three = DescriptionArray({"t0", "t1", "t2"});
  const auto five = DescriptionArray({"f0", "f1", "f2", "f3", "f4"});
  ASSERT_EQ(_QxRegisterUserDataBuf(kDescribed, 7, seven.data(), 0), QxSuccess);
  ASSERT_EQ(_QxRegisterUserDataWrite("Late/Three", 3, three.data(), 0), QxSuccess);
  ASSERT_EQ(_QxRegisterUserDataNoStore("Late/Five", 5, five.data()), QxSuccess);
}

std::vector<std::string> ThreeSourcesTruth(const ListingKind& kind) {
  // The sources sorted by name, each as name, element count and the type number that the listing
  // reports.
  if (std::string(kind.label) == "sources") return {"Late/Five,5,2", "Late/Seven,7,0", "Late/Three,3,1"};
  return {"s0", "s1", "s2", "s3", "s4", "s5", "s6"};
}

std::unique_ptr<ChildProcess> StartListingChild() { return StartSelfChild("LateListingChild"); }

std::string ListInChild(ChildProcess& child, const ListingKind& kind, int32_t timeoutMs, int32_t length) {
  const auto line =
      child.Command(std::string(kind.childCommand) + " " + std::to_string(timeoutMs) + " " + std::to_string(length),
                    "child: ", kMustComeWait);
  // No line with "child: " came within kMustComeWait.
  if (!line) return "<no answer>";
  // Skips the seven characters of "child: ", along with anything before it.
  return line->substr(line->find("child: ") + 7);
}

std::string OtherRequestInChild(ChildProcess& child, int32_t timeoutMs) {
  const auto line = child.Command("ini " + std::to_string(timeoutMs), "child: ini", kMustComeWait);
  if (!line) return "<no answer>";
  // Skips the eleven characters of "child: ini ".
  return line->substr(line->find("child: ini ") + 11);
}

std::optional<int> EndListingChild(ChildProcess& child) {
  // The exit code, or nullopt when the helper has not ended within kMustComeWait.
  child.WriteLine("quit");
  return child.Wait(kMustComeWait);
}

}  // namespace sorvik::test
