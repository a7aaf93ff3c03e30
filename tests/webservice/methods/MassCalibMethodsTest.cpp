// The mass-calibration methods over HTTP: a calibration set through the API
// reads back through it, and array parameters that do not make one are
// refused before anything reaches the recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// The echo of the five parameters (texts without quotes or backslashes).
std::string Echo(const std::vector<std::string>& params) {
  std::string echo = "[" + params[0];
  for (size_t i = 1; i < params.size(); ++i) echo += ",\"" + params[i] + "\"";
  return echo + "]";
}

std::string StatusReply(const std::string& method, const std::vector<std::string>& params, int result,
                        const std::string& text) {
  return R"({"method":")" + method + R"(","parameters":)" + Echo(params) + R"(,"result":)" + std::to_string(result) +
         R"(,"resultText":")" + text + R"("})";
}

using MassCalibMethods = ServiceFixture;

TEST_F(MassCalibMethods, SetCalibrationReadsBack) {
  const std::vector<std::string> first = {"0", "[1000,100]", "[1.5,20,100.25]", "[1500,4000,8000]", "[1,0.5,2]"};
  EXPECT_EQ(Call("QxSetMassCalib", first), StatusReply("QxSetMassCalib", first, 4, "Success"));
  // Parameters only, for the second spectrum; an element that is not a
  // number counts as 0.
  const std::vector<std::string> second = {"2", R"([1,2,"x",null])", "[]", "[]", "[]"};
  EXPECT_EQ(Call("QxSetMassCalib2", second),
            R"({"method":"QxSetMassCalib2","parameters":[2,"[1,2,\"x\",null]","[]","[]","[]"],)"
            R"("result":4,"resultText":"Success"})");

  ExpectReplies({
      {"QxGetMassCalib",
       {},
       R"({"method":"QxGetMassCalib","parameters":[],"data":{"mode":0,"parameters":[1000,100],)"
       R"("mass":[1.5,20,100.25],"tof":[1500,4000,8000],"weight":[1,0.5,2]},"result":4,"resultText":"Success"})"},
      {"QxGetMassCalib2",
       {},
       R"({"method":"QxGetMassCalib2","parameters":[],"data":{"mode":2,"parameters":[1,2,0,0],)"
       R"("mass":[],"tof":[],"weight":[]},"result":4,"resultText":"Success"})"},
  });
  // The recorder received the counts as the arrays gave them.
  EXPECT_EQ(
      LoggedRequests(
          R"(SORVIKChangeMassCalibration phase="first" spectrum="0" mode="0" nbrParams="2" p="1000,100" nbrPoints="3")"),
      1);
  EXPECT_EQ(
      LoggedRequests(
          R"(SORVIKChangeMassCalibration phase="first" spectrum="1" mode="2" nbrParams="4" p="1,2,0,0" nbrPoints="0")"),
      1);
}

TEST_F(MassCalibMethods, InvalidArraysAreRefusedBeforeAnyCall) {
  const std::vector<std::string> good = {"0", "[1000,100]", "[10,20,30]", "[100,200,300]", "[1,1,1]"};
  ASSERT_EQ(Call("QxSetMassCalib", good), StatusReply("QxSetMassCalib", good, 4, "Success"));
  const int changes = LoggedRequests("SORVIKChangeMassCalibration");

  // One row per check, in the order they are made: each text parses, each
  // is an array, mass and tof agree, mass and weight agree, not everything
  // is empty.
  const std::vector<std::vector<std::string>> invalid = {
      {"0", "[1000,100", "[10]", "[100]", "[1]"},
      {"0", "[1000,100]", "[10]", "[100]", "one"},
      {"0", "7", "[10]", "[100]", "[1]"},
      {"0", "[1000,100]", "[10]", "100", "[1]"},
      {"0", "[1000,100]", "[10,20]", "[100]", "[1,1]"},
      {"0", "[1000,100]", "[10,20]", "[100,200]", "[1]"},
      {"0", "[]", "[]", "[]", "[]"},
  };
  for (const std::string method : {"QxSetMassCalib", "QxSetMassCalib2"}) {
    for (const auto& params : invalid) {
      EXPECT_EQ(Call(method, params),
                R"({"method":")" + method + R"(","parameters":)" + Echo(params) + R"(,"error":"invalid parameter"})");
    }
  }
  EXPECT_EQ(LoggedRequests("SORVIKChangeMassCalibration"), changes);
  EXPECT_EQ(Call("QxGetMassCalib"),
            R"({"method":"QxGetMassCalib","parameters":[],"data":{"mode":0,"parameters":[1000,100],)"
            R"("mass":[10,20,30],"tof":[100,200,300],"weight":[1,1,1]},"result":4,"resultText":"Success"})");

  // Points without parameters are a calibration.
  const std::vector<std::string> pointsOnly = {"0", "[]", "[10]", "[100]", "[1]"};
  EXPECT_EQ(Call("QxSetMassCalib", pointsOnly), StatusReply("QxSetMassCalib", pointsOnly, 4, "Success"));
}

TEST_F(MassCalibMethods, RecorderGoneGivesOnlyTheStatus) {
  ASSERT_TRUE(recorder_->WriteLine("quit"));
  ASSERT_TRUE(recorder_->Wait().has_value());
  ASSERT_TRUE(WaitFor([&] { return Call("QxSorvikRunning").find("\"result\":false") != std::string::npos; }));
  ExpectReplies({
      {"QxGetMassCalib",
       {},
       R"({"method":"QxGetMassCalib","parameters":[],"result":0,"resultText":"SorvikRec not running"})"},
      {"QxGetMassCalib2",
       {},
       R"({"method":"QxGetMassCalib2","parameters":[],"result":0,"resultText":"SorvikRec not running"})"},
  });
}

}  // namespace
}  // namespace sorvik::test
