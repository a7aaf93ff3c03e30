// Applying value replies and update frames to the module records, with an
// injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "TestSupport.h"
#include "VmuConfigTestData.h"
#include "http/VmuJson.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {
namespace {

// now_ is declared before vmu_ and so is initialised before the client whose clock reads it. The
// constructor loads the test profile and ranges directly, with no network, so replies can be fed
// by hand.
class NewVmuValuesTest : public ::testing::Test {
 protected:
  NewVmuValuesTest() : vmu_([this] { return now_.load(); }) {
    vmu_.InitializeFromVmuCfg(test::kTestVmuCfg);
    vmu_.InitializeRanges(test::kTestVmu1RcCfg);
  }

  VmuModule Module(const std::string& name) { return vmu_.Modules().at(name); }
  void Reply(const std::string& can, const std::string& val) {
    // Builds a one-object reply. can and val are pasted in unescaped, so neither may contain a
    // quote or a backslash.
    vmu_.UpdateValuesFromResponse(R"({"CAN":")" + can + R"(","VAL":")" + val + R"("})");
  }

  std::atomic<uint32_t> now_{100000};
  CNewVmu vmu_;
};

TEST_F(NewVmuValuesTest, DeviceUnitsBecomeEngineeringValues) {
  // The reply goes through the module scales. LENS2 raw 1234 becomes 12.34 and -250 becomes -2.5.
  // PRESS mantissa 5 with exponent -3 gives 0.005, and RF's decimal 1.5 passes through. The
  // unknown CAN 9999999999 is ignored.
  vmu_.UpdateValuesFromResponse(R"([
    {"CAN":"0A20010110","VAL":"1234"}, {"CAN":"0A20020110","VAL":"-250"}, {"CAN":"0A20030110","VAL":"1"},
    {"CAN":"0B30010110","VAL":"5"}, {"CAN":"0B30020110","VAL":"-3"},
    {"CAN":"0C40010107","VAL":"1.5"}, {"CAN":"0E60010110","VAL":"Ion source"},
    {"CAN":"9999999999","VAL":"7"}])");
  const VmuModule lens = Module("LENS2");
  EXPECT_DOUBLE_EQ(lens.setValue, 12.34);
  EXPECT_DOUBLE_EQ(lens.monitorValue, -2.5);
  EXPECT_EQ(lens.currentLimitFlag, 1);
  // Both ticks take the injected clock's 100000, the time the values were applied.
  EXPECT_EQ(lens.setTick, 100000u);
  EXPECT_EQ(lens.monitorTick, 100000u);
  EXPECT_DOUBLE_EQ(Module("PRESS").monitorValue, 0.005);
  EXPECT_DOUBLE_EQ(Module("RF").setValue, 1.5);
  EXPECT_EQ(Module("NAME").label, "Ion source");
}

TEST_F(NewVmuValuesTest, UnusableEntriesAndTextsAreSkipped) {
  Reply("0A20010110", "500");
  test::DebugCapture capture;
  // Entries without text CAN and VAL change nothing; the last entry of an
  // SDO wins; a value that is no number reads as 0.
  vmu_.UpdateValuesFromResponse(R"([
    {"CAN":"0A20010110","VAL":700}, {"CAN":5,"VAL":"1"}, {"VAL":"1"}, {"CAN":"0A20010110"}, 3, null,
    {"CAN":"0A20020110","VAL":"100"}, {"CAN":"0A20020110","VAL":"200"}, {"can":"0A20030110","val":"abc"}])");
  // The numeric VAL 700 is skipped, so the set value stays 5.0 from "500". Of the two monitor
  // entries, 200 wins and gives 2.0.
  EXPECT_DOUBLE_EQ(Module("LENS2").setValue, 5.0);
  EXPECT_DOUBLE_EQ(Module("LENS2").monitorValue, 2.0);
  EXPECT_EQ(Module("LENS2").currentLimitFlag, 0);
  // Skipped entries are silent; only a reply that is unusable as a whole is logged.
  EXPECT_TRUE(capture.Lines().empty());

  struct Bad {
    const char* text;
    const char* line;
  };
  // Unparsable text, and a top level that is neither an array nor an object, both return false and
  // log two lines: the reason, then the text itself.
  const Bad bad[] = {
      {"not json", "CNewVmu::UpdateValuesFromResponse: cJSON_Parse failed\n"},
      {"42", "CNewVmu::UpdateValuesFromResponse: invalid JSON type\n"},
      {R"("text")", "CNewVmu::UpdateValuesFromResponse: invalid JSON type\n"},
  };
  for (const Bad& b : bad) {
    capture.Clear();
    EXPECT_FALSE(vmu_.UpdateValuesFromResponse(b.text)) << b.text;
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{b.line, std::string("CNewVmu::UpdateValuesFromResponse: ") + b.text + "\n"}));
  }
  // Rejected replies leave earlier values untouched.
  EXPECT_DOUBLE_EQ(Module("LENS2").setValue, 5.0);
}

// Device texts may be read on a small stack: nesting beyond the limit is
// "not JSON" before cJSON recurses; brackets inside strings do not count.
TEST_F(NewVmuValuesTest, NestingBeyondTheLimitIsNotJson) {
  test::DebugCapture capture;
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nesting of exactly kMaxJsonDepth is accepted silently; one level more is refused before
  // parsing.
  EXPECT_TRUE(vmu_.UpdateValuesFromResponse(nested(kMaxJsonDepth)));
  EXPECT_TRUE(capture.Lines().empty());
  const std::string deep = nested(kMaxJsonDepth + 1);
  EXPECT_FALSE(vmu_.UpdateValuesFromResponse(deep));
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"CNewVmu::UpdateValuesFromResponse: cJSON_Parse failed\n",
                                                       "CNewVmu::UpdateValuesFromResponse: " + deep + "\n"}));
  capture.Clear();
  // A hundred brackets inside a string, followed by an escaped quote, must not count toward the
  // depth. The string scan has to honour the escape to stay inside the string, and the entry still
  // applies, giving 7.0.
  EXPECT_TRUE(
      vmu_.UpdateValuesFromResponse(R"({"CAN":"0A20010110","VAL":"700","X":")" + std::string(100, '[') + R"(\"{"})"));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_DOUBLE_EQ(Module("LENS2").setValue, 7.0);
}

// "ERR" after a good value is tolerated for a minute, then reported about
// once a minute; before any good value it counts at once.
TEST_F(NewVmuValuesTest, ErrReadingsFollowTheGraceMinute) {
  // The member pointer picks which of the three error flags a role checks, so one loop covers set,
  // monitor and current limit.
  struct Role {
    const char* sdo;
    const char* word;
    bool VmuModule::*err;
  };
  const Role roles[] = {
      {"0A20010110", "set", &VmuModule::setErr},
      {"0A20020110", "mon", &VmuModule::monitorErr},
      {"0A20030110", "currLim", &VmuModule::currentLimitErr},
  };
  for (const Role& r : roles) {
    SCOPED_TRACE(r.word);
    const std::string line = std::string(
                                 "CNewVmu::UpdateValuesFromResponse: \"ERR\" value received for more than one "
                                 "minute (") +
                             r.word + ": Lens 2)\n";
    // A fresh client for each role keeps grace timing from an earlier role from carrying over; it
    // shares now_ with the fixture.
    CNewVmu fresh([this] { return now_.load(); });
    fresh.InitializeFromVmuCfg(test::kTestVmuCfg);
    test::DebugCapture capture;
    now_ = 100000;
    fresh.UpdateValuesFromResponse(R"({"CAN":")" + std::string(r.sdo) + R"(","VAL":"ERR"})");
    EXPECT_TRUE(fresh.Modules().at("LENS2").*(r.err)) << "no good value yet";

    fresh.UpdateValuesFromResponse(R"({"CAN":")" + std::string(r.sdo) + R"(","VAL":"1"})");
    EXPECT_FALSE(fresh.Modules().at("LENS2").*(r.err));
    struct Step {
      uint32_t after;
      bool err;
      int lines;
    };
    // Offsets are from tick 100000, where the good reading was taken. The steps run in the listed
    // order, so the fourth one moves the clock back by 500 ms.
    const Step steps[] = {{30000, false, 0}, {60000, false, 0}, {61500, false, 0}, {61000, true, 1}, {121000, true, 2}};
    for (const Step& s : steps) {
      now_ = 100000 + s.after;
      fresh.UpdateValuesFromResponse(R"({"CAN":")" + std::string(r.sdo) + R"(","VAL":"ERR"})");
      EXPECT_EQ(fresh.Modules().at("LENS2").*(r.err), s.err) << s.after;
      EXPECT_EQ(capture.Count(line), s.lines) << s.after;
    }
    // Only the two grace-minute lines may appear for a role; nothing else is logged.
    EXPECT_EQ(capture.Lines().size(), 2u);
  }
}

// A two-part monitor is in error while either part's last reading is.
TEST_F(NewVmuValuesTest, TwoPartMonitorAndLabelErrCountAtOnce) {
  Reply("0B30010110", "5");
  Reply("0B30020110", "-3");
  // PRESS first reads 5 × 10^-3. The mantissa's ERR then sets the error even though a good value
  // existed before.
  Reply("0B30010110", "ERR");
  EXPECT_TRUE(Module("PRESS").monitorErr);
  Reply("0B30020110", "2");
  EXPECT_TRUE(Module("PRESS").monitorErr) << "a good exponent cleared the mantissa's error";
  Reply("0B30010110", "5");
  EXPECT_FALSE(Module("PRESS").monitorErr);
  // With mantissa 5 and exponent 2 the value is 5 × 10^2 = 500.
  EXPECT_DOUBLE_EQ(Module("PRESS").monitorValue, 500);
  // Both parts in one reply, as the device thread polls them.
  vmu_.UpdateValuesFromResponse(R"([{"CAN":"0B30010110","VAL":"ERR"},{"CAN":"0B30020110","VAL":"1"}])");
  EXPECT_TRUE(Module("PRESS").monitorErr);
  vmu_.UpdateValuesFromResponse(R"([{"CAN":"0B30010110","VAL":"4"},{"CAN":"0B30020110","VAL":"ERR"}])");
  EXPECT_TRUE(Module("PRESS").monitorErr);
  vmu_.UpdateValuesFromResponse(R"([{"CAN":"0B30010110","VAL":"4"},{"CAN":"0B30020110","VAL":"1"}])");
  EXPECT_FALSE(Module("PRESS").monitorErr);
  // Both parts good in one reply: 4 × 10^1 = 40.
  EXPECT_DOUBLE_EQ(Module("PRESS").monitorValue, 40);
  Reply("0E60010110", "ERR");
  EXPECT_TRUE(Module("NAME").labelErr);
  // An ERR label keeps the previous label text, here the module's name.
  EXPECT_EQ(Module("NAME").label, "NAME");
}

TEST_F(NewVmuValuesTest, IonModeFollowsTheDevice) {
  test::DebugCapture capture;
  // Device mode 2 maps to ion mode 1.
  Reply("12A0010110", "2");
  EXPECT_EQ(vmu_.ionMode(), 1);
  // ERR keeps the last ion mode and logs nothing.
  Reply("12A0010110", "ERR");
  EXPECT_EQ(vmu_.ionMode(), 1);
  // 7 is no known mode: the ion mode stays 1 and one line is logged, the only line this test
  // expects.
  Reply("12A0010110", "7");
  EXPECT_EQ(vmu_.ionMode(), 1);
  Reply("12A0010110", "1");
  EXPECT_EQ(vmu_.ionMode(), 0);
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{"CNewVmu::UpdateValuesFromResponse: invalid ion mode received: 7\n"});
}

}  // namespace
}  // namespace sorvik::powersupply
