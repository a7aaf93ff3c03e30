// The acquisition-control methods and the data-file entries over HTTP:
// exact replies with and without an acquisition, and what reached the
// recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceFixture.h"

namespace sorvik::test {
namespace {

// Builds the exact reply text expected for a status result. params goes in raw between the
// brackets, so callers pass it already in JSON form, for example R"("note",12)".
// Status("QxSetDio4State", "1", 2, "Acquisition inactive") gives
// {"method":"QxSetDio4State","parameters":[1],"result":2,"resultText":"Acquisition inactive"}.
std::string Status(const std::string& method, const std::string& params, int result, const std::string& text) {
  return R"({"method":")" + method + R"(","parameters":[)" + params + R"(],"result":)" + std::to_string(result) +
         R"(,"resultText":")" + text + R"("})";
}

// The reply of a method that answers with a boolean: it has no resultText, and its parameters are
// always empty here.
std::string Flag(const std::string& method, bool result) {
  return R"({"method":")" + method + R"(","parameters":[],"result":)" + (result ? "true" : "false") + "}";
}

using ControlMethods = ServiceFixture;

// With no acquisition running, methods that need one answer 2. QxShowConfigWindow,
// QxInitializeDaqDevice and QxAutoSetupDaqDevice still succeed. Calibration mode 2 is refused as
// invalid even then. "True" is refused as the wrong type, so only lowercase booleans are read, and
// a missing parameter gives the count error.
TEST_F(ControlMethods, RepliesWithoutAcquisition) {
  ExpectReplies({
      {"QxContinueAcquisition", {}, Status("QxContinueAcquisition", "", 2, "Acquisition inactive")},
      {"QxManualContinueNeeded", {}, Flag("QxManualContinueNeeded", false)},
      {"QxDioStartDelayActive", {}, Flag("QxDioStartDelayActive", false)},
      {"QxShowConfigWindow", {"3"}, Status("QxShowConfigWindow", "3", 4, "Success")},
      {"QxWaitForEndOfAcquisition", {"10"}, Status("QxWaitForEndOfAcquisition", "10", 2, "Acquisition inactive")},
      {"QxIssueDio4Pulse", {"0", "5"}, Status("QxIssueDio4Pulse", "0,5", 2, "Acquisition inactive")},
      {"QxSetDio4State", {"1"}, Status("QxSetDio4State", "1", 2, "Acquisition inactive")},
      {"QxKeepFileOpen", {"true"}, Status("QxKeepFileOpen", "true", 2, "Acquisition inactive")},
      {"QxOnDemandMassCalibration", {"0"}, Status("QxOnDemandMassCalibration", "0", 2, "Acquisition inactive")},
      {"QxOnDemandMassCalibration", {"2"}, Status("QxOnDemandMassCalibration", "2", 10, "Invalid parameter")},
      {"QxInitializeDaqDevice", {}, Status("QxInitializeDaqDevice", "", 4, "Success")},
      {"QxAutoSetupDaqDevice", {}, Status("QxAutoSetupDaqDevice", "", 4, "Success")},
      {"QxAddLogEntry", {"note", "12"}, Status("QxAddLogEntry", R"("note",12)", 2, "Acquisition inactive")},
      {"QxAddAttributeInt",
       {"/run", "n", "3"},
       Status("QxAddAttributeInt", R"("/run","n",3)", 2, "Acquisition inactive")},
      {"QxKeepFileOpen",
       {"True"},
       R"({"method":"QxKeepFileOpen","parameters":["True"],"error":"parameter 1 is of invalid type"})"},
      {"QxIssueDio4Pulse",
       {"0"},
       R"({"method":"QxIssueDio4Pulse","error":"mismatch in number of parameters for Sorvik method )"
       R"j(QxIssueDio4Pulse (expected: 2 parameters, got: 1 parameters)"})j"},
  });
  // Exactly one logged recorder request must match, and it carries the window parameter 3 as
  // AttributeInt.
  EXPECT_EQ(LoggedRequests("SORVIKShowConfigWindow AttributeInt=\"3\""), 1);
}

// While running, a pulse of 0,0 is out of bounds and the wait of 10 times out. Device
// initialization and auto-setup are refused with 1, and calibration fails with 5 until the
// recorder's setting below is made.
TEST_F(ControlMethods, RepliesDuringAcquisition) {
  ASSERT_EQ(Call("QxStartAcquisition"), Status("QxStartAcquisition", "", 4, "Success"));
  ExpectReplies({
      {"QxDaqActive", {}, Flag("QxDaqActive", true)},
      {"QxIssueDio4Pulse", {"20", "5"}, Status("QxIssueDio4Pulse", "20,5", 4, "Success")},
      {"QxIssueDio4Pulse", {"0", "0"}, Status("QxIssueDio4Pulse", "0,0", 6, "Out of bounds")},
      {"QxSetDio4State", {"1"}, Status("QxSetDio4State", "1", 4, "Success")},
      {"QxKeepFileOpen", {"true"}, Status("QxKeepFileOpen", "true", 4, "Success")},
      {"QxKeepFileOpen", {"false"}, Status("QxKeepFileOpen", "false", 4, "Success")},
      {"QxOnDemandMassCalibration", {"0"}, Status("QxOnDemandMassCalibration", "0", 5, "Error")},
      {"QxWaitForEndOfAcquisition", {"10"}, Status("QxWaitForEndOfAcquisition", "10", 8, "Timeout")},
      {"QxInitializeDaqDevice", {}, Status("QxInitializeDaqDevice", "", 1, "Acquisition active")},
      {"QxAutoSetupDaqDevice", {}, Status("QxAutoSetupDaqDevice", "", 1, "Acquisition active")},
  });
  // The recorder allows on-demand calibration only with its setting for it.
  Recorder("set RecalibFreq 3");
  // With RecalibFreq set, both calibration modes 0 and 1 succeed.
  ExpectReplies({
      {"QxOnDemandMassCalibration", {"0"}, Status("QxOnDemandMassCalibration", "0", 4, "Success")},
      {"QxOnDemandMassCalibration", {"1"}, Status("QxOnDemandMassCalibration", "1", 4, "Success")},
  });
  // One arm and one execute request each must have reached the recorder.
  EXPECT_EQ(LoggedRequests("SORVIKOnDemandRecalibArm"), 1);
  EXPECT_EQ(LoggedRequests("SORVIKOnDemandRecalibExecute"), 1);
  // The true and false QxKeepFileOpen calls above must each have produced exactly one request.
  EXPECT_EQ(LoggedRequests("SORVIKKeepDatafileOpen"), 1);
  EXPECT_EQ(LoggedRequests("SORVIKAllowCloseDatafile"), 1);
  ASSERT_EQ(Call("QxStopAcquisition"), Status("QxStopAcquisition", "", 4, "Success"));
}

// The recorder's signals switch both states on. Continuing clears the manual-continue flag and
// sends exactly one continue request.
TEST_F(ControlMethods, ManualContinueAndStartDelay) {
  ASSERT_EQ(Call("QxStartAcquisition"), Status("QxStartAcquisition", "", 4, "Success"));
  Recorder("signal WaitForContinue on");
  Recorder("signal DioStartDelay on");
  EXPECT_EQ(Call("QxManualContinueNeeded"), Flag("QxManualContinueNeeded", true));
  EXPECT_EQ(Call("QxDioStartDelayActive"), Flag("QxDioStartDelayActive", true));
  EXPECT_EQ(Call("QxContinueAcquisition"), Status("QxContinueAcquisition", "", 4, "Success"));
  EXPECT_EQ(Call("QxManualContinueNeeded"), Flag("QxManualContinueNeeded", false));
  EXPECT_EQ(LoggedRequests("SORVIKContinueAcquisition"), 1);
}

TEST_F(ControlMethods, LogEntriesAndAttributes) {
  ASSERT_EQ(Call("QxStartAcquisition"), Status("QxStartAcquisition", "", 4, "Success"));
  // The reply shows the label as UTF-8, \xC2\xB5. The logged request further down matches it with
  // the single byte \xB5.
  ExpectReplies({
      {"QxAddLogEntry", {"run \xB5", "1.5e9"}, Status("QxAddLogEntry", "\"run \xC2\xB5\",1500000000", 4, "Success")},
      {"QxAddLogEntry", {"late", "-1"}, Status("QxAddLogEntry", R"("late",-1)", 4, "Success")},
      {"QxAddAttributeInt", {"/run", "count", "-7"}, Status("QxAddAttributeInt", R"("/run","count",-7)", 4, "Success")},
      {"QxAddAttributeDouble",
       {"/run", "gain", "2.5"},
       Status("QxAddAttributeDouble", R"("/run","gain",2.5)", 4, "Success")},
      {"QxAddAttributeString",
       {"/run", "who", "me"},
       Status("QxAddAttributeString", R"("/run","who","me")", 4, "Success")},
  });
  // The time is the whole-number part of its text, passed as unsigned.
  EXPECT_EQ(LoggedRequests(R"(AcquisitionLogText="run \xB5" AcquisitionLogTime="1")"), 1);
  // -1 taken as unsigned 64-bit becomes 2^64 - 1, that is 18446744073709551615.
  EXPECT_EQ(LoggedRequests(R"(AcquisitionLogText="late" AcquisitionLogTime="18446744073709551615")"), 1);
  EXPECT_EQ(LoggedRequests(R"(AttributeName="count" AttributeInt="-7")"), 1);

  // The recorder is made to fail attribute writes, and the method must then answer 5, "Error".
  Recorder("attribute fail");
  EXPECT_EQ(Call("QxAddAttributeString", {"/run", "who", "you"}),
            Status("QxAddAttributeString", R"("/run","who","you")", 5, "Error"));
  ASSERT_EQ(Call("QxStopAcquisition"), Status("QxStopAcquisition", "", 4, "Success"));
}

}  // namespace
}  // namespace sorvik::test
