// The older power supply's link: what each received message changes, fed
// directly; the version decoding; posts without a program.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "TestSupport.h"
#include "messagebus/VmuMessageLink.h"

namespace sorvik::powersupply {
namespace {

using Link = VmuMessageLink;

// A fresh link per case, with a pause of 0. It refers to values and filament, which are declared
// first so they exist when it is built.
struct State {
  VmuRcMap values;
  int32_t filament = -1;
  Link link{values, filament, 0};
};

TEST(VmuMessageLinkTest, EachReceivedCommand) {
  struct Case {
    const char* what;
    uint16_t command;
    int32_t action;
    int32_t value;
    std::function<void(State&)> check;
  };
  // Each case feeds one message to a fresh State and checks only what that message may change:
  // values, filament or the status word.
  const Case cases[] = {
      {"monitor in thousandths", 7, Link::kMonitor, -2500,
       [](State& s) {
         EXPECT_EQ(s.values.at(7).monitor, -2.5);
         EXPECT_TRUE(s.values.at(7).monitorValid);
         // A monitor report marks only the monitor as valid.
         EXPECT_FALSE(s.values.at(7).setValid);
       }},
      {"last set value", 7, Link::kLastSetValue, 12346,
       [](State& s) {
         EXPECT_EQ(s.values.at(7).lastSet, 12.346);
         EXPECT_TRUE(s.values.at(7).setValid);
       }},
      {"target value", 12, Link::kTargetValue, 250000, [](State& s) { EXPECT_EQ(s.values.at(12).target, 250.0); }},
      {"another action changes nothing", 7, 4, 5, [](State& s) { EXPECT_TRUE(s.values.empty()); }},
      {"filament with its value, unscaled", Link::kFilamentNo, Link::kTargetValue, 1,
       [](State& s) {
         // The filament value is taken unscaled: 1 stays 1 and is also stored as target 1.0 of
         // entry 27.
         EXPECT_EQ(s.filament, 1);
         EXPECT_EQ(s.values.at(27).target, 1.0);
       }},
      {"filament alone", Link::kFilamentNo, 0, 0,
       [](State& s) {
         // Without the target action, the filament is set but no entry is made.
         EXPECT_EQ(s.filament, 0);
         EXPECT_TRUE(s.values.empty());
       }},
      {"ion mode with any action", Link::kDetectedIonMode, 0, 3,
       [](State& s) { EXPECT_EQ(s.link.StatusWord(), 3u << 5); }},
      {"ion-mode change possible", Link::kCanChangeIonMode, 7, 1, [](State& s) { EXPECT_EQ(s.link.StatusWord(), 8u); }},
      {"ion-mode change supported", Link::kChangeIonModeSupported, 0, 2,
       [](State& s) { EXPECT_EQ(s.link.StatusWord(), 16u); }},
      {"initialised needs action 1", Link::kInitialize, 1, 1, [](State& s) { EXPECT_EQ(s.link.StatusWord(), 2u); }},
      {"initialise with action 0", Link::kInitialize, 0, 1, [](State& s) { EXPECT_EQ(s.link.StatusWord(), 0u); }},
      {"shut down", Link::kShutdown, 1, 1, [](State& s) { EXPECT_EQ(s.link.StatusWord(), 4u); }},
      {"version", Link::kProgramVersion, 0, 0x2710, [](State& s) { EXPECT_EQ(s.link.programVersion(), 2.71); }},
      {"count", Link::kParameterCount, 0, 5, [](State& s) { EXPECT_EQ(s.link.reportedModuleCount(), 5); }},
      {"module reply makes an entry with both flags", Link::kGetNextParameter, 0, 9,
       [](State& s) {
         const VmuRcValues& v = s.values.at(9);
         // A listed module that is new gets both flags and a zero target.
         EXPECT_TRUE(v.setValid && v.monitorValid);
         EXPECT_EQ(v.target, 0.0);
       }},
      {"status replies change nothing", Link::kInitializeStatus, 1, 1,
       [](State& s) {
         // Status replies are read during the handshake only, so fed here they change nothing.
         EXPECT_EQ(s.link.StatusWord(), 0u);
         EXPECT_TRUE(s.values.empty());
       }},
      {"unnamed command among the named ones is a module", 0xE004, Link::kMonitor, 7,
       [](State& s) { EXPECT_EQ(s.values.at(0xE004).monitor, 0.007); }},
      {"the ion-mode change command is a module", Link::kChangeIonMode, Link::kTargetValue, 2000,
       [](State& s) { EXPECT_EQ(s.values.at(Link::kChangeIonMode).target, 2.0); }},
      {"the hello command outside the handshake is a module", Link::kConnect, Link::kMonitor, 1,
       [](State& s) { EXPECT_EQ(s.values.at(Link::kConnect).monitor, 0.001); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    // Fed straight to ProcessVmuMsg, with no program or bus involved.
    s.link.ProcessVmuMsg(c.command, c.action, c.value);
    c.check(s);
  }
}

// Listing a module already known keeps its target of 4.5 and does not mark its monitor as valid.
TEST(VmuMessageLinkTest, AKnownModuleKeepsItsValuesWhenListed) {
  State s;
  s.link.ProcessVmuMsg(9, Link::kTargetValue, 4500);
  s.link.ProcessVmuMsg(Link::kGetNextParameter, 0, 9);
  EXPECT_EQ(s.values.at(9).target, 4.5);
  EXPECT_FALSE(s.values.at(9).monitorValid);
}

TEST(VmuMessageLinkTest, StatusWordOfAnInitialisedNegativeChangeableDevice) {
  State s;
  for (auto [command, action, value] : {std::tuple{Link::kInitialize, 1, 1},
                                        {Link::kDetectedIonMode, 0, 3},
                                        {Link::kCanChangeIonMode, 0, 1},
                                        {Link::kChangeIonModeSupported, 0, 1}}) {
    s.link.ProcessVmuMsg(command, action, value);
  }
  // 2 + 8 + 16 + (3 << 5) = 122. Bit 0 stays clear because Connect never ran.
  EXPECT_EQ(s.link.StatusWord(), 2u + 8 + 16 + 96) << "not connected: bit 0 clear";
}

TEST(VmuMessageLinkTest, VersionDigitsAreReadAsDecimalText) {
  // The cases show the decoding. The first hex digit gives the units. The middle two digits are
  // read as decimal text up to the first non-decimal digit: 0x2710 gives 2.71, 0x27A0 gives 2.07
  // and 0x1A00 gives 1.0. The last digit is not read, so 0x271F also gives 2.71.
  const std::pair<int32_t, double> cases[] = {
      {0x2710, 2.71}, {0x2700, 2.70}, {0x27A0, 2.07}, {0x1A00, 1.0}, {0x9990, 9.99}, {0x271F, 2.71}, {0, 0.0},
  };
  for (const auto& [word, version] : cases) {
    EXPECT_DOUBLE_EQ(Link::DecodeVersion(word), version) << std::hex << word;
  }
}

// Without Connect there is no peer: the set fails and the posts neither send nor log anything.
TEST(VmuMessageLinkTest, NothingIsPostedWithoutAProgram) {
  State s;
  test::DebugCapture capture;
  EXPECT_FALSE(s.link.SetTargetValue(12, 250.0));
  s.link.PostInitialize();
  s.link.PostFilament(1);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_FALSE(s.link.connected());
  EXPECT_FALSE(s.link.hasPeer());
}

}  // namespace
}  // namespace sorvik::powersupply
