// Data-source values of RC-form set files against both stand-ins, each in
// its own process: loading sets registered sources of the recorder only for
// the names the caller gives, and a refused value ends the load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonSetFileSupport.h"
#include "SorvikDll.h"
#include "StandInProcess.h"
#include "networked/NewVmu.h"
#include "setfiles/VmuRcSetFile.h"

namespace sorvik::powersupply {
namespace {

using test::SetFile;

std::vector<double> Values(const char* location) {
  std::vector<double> v(3, -1.0);
  EXPECT_EQ(_QxReadRegUserData(location, 3, v.data()), QxSuccess) << location;
  return v;
}

class SourcesLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.ready());
    ASSERT_TRUE(device_.ready());
    ASSERT_TRUE(vmu_.Connect(device_.Address(), 0));
    const auto desc = test::Descriptions({"a [0;100]", "b [0;100]", "pending changes flag"});
    for (const char* location : {"/src", "/other"}) {
      ASSERT_EQ(_QxRegisterUserDataNoStore(location, 3, desc.data()), QxSuccess) << location;
    }
  }
  void TearDown() override { _QxCleanupDll(); }

  test::StandInProcess recorder_;
  test::VmuStandIn device_;
  CNewVmu vmu_;
};

TEST_F(SourcesLoad, OnlyTheNamedSourcesAreSet) {
  const std::string path = SetFile("rc.json", R"([{"IonMode":"positive"},{"RcCode":20,"Value":12.5},
    {"RdsName":"/src","Values":[[0,5],[1,7.5]]},{"RdsName":"/other","Values":[[0,9]]}])");
  // No names: no source is touched, the module values still go out.
  EXPECT_EQ(vmu_.ReadSetFile(path, {}, {}, {}, &_QxSetRegUserDataTarget), QxSuccess);
  EXPECT_EQ(Values("/src"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Values("/other"), (std::vector<double>{0, 0, 0}));

  test::DebugCapture capture;
  const size_t from = device_.Log().size();
  EXPECT_EQ(vmu_.ReadSetFile(path, {}, {}, {"/src", "/elsewhere"}, &_QxSetRegUserDataTarget), QxSuccess);
  EXPECT_TRUE(test::WaitFor([] { return Values("/src")[2] == 0.0; }));  // the recorder took the last value
  EXPECT_EQ(Values("/src"), (std::vector<double>{5, 7.5, 0}));
  EXPECT_EQ(Values("/other"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(test::Writes(device_, from), std::vector<std::string>{"/cgi-bin/writesdo?1F64010104=1250"});
  EXPECT_EQ(capture.Count("CNewVmu::ReadSetFile: 1 out of 3 set values from " + path + " were sent to VMU\n"), 1);
  // Without a way to reach the sources they are skipped as unnamed.
  EXPECT_EQ(vmu_.ReadSetFile(path, {}, {}, {"/other"}), QxSuccess);
  EXPECT_EQ(Values("/other"), (std::vector<double>{0, 0, 0}));
}

// A value the source refuses ends the load with the source's answer: the
// module values are not sent, values set before stay set; malformed pairs
// are skipped.
TEST_F(SourcesLoad, ARefusedValueEndsTheLoad) {
  const std::string path = SetFile("rc.json", R"([{"RcCode":20,"Value":12.5},
    {"RdsName":"/src","Values":[[0,50],[1],["1",2],5,[1,500],[0,60]]}])");
  test::DebugCapture capture;
  const size_t from = device_.Log().size();
  EXPECT_EQ(vmu_.ReadSetFile(path, {}, {}, {"/src"}, &_QxSetRegUserDataTarget), QxError);
  EXPECT_EQ(capture.Count("CNewVmu::ReadSetFile:QxSetRegUserDataTarget failed (/src, index 1, value: 500)\n"), 1);
  EXPECT_TRUE(test::WaitFor([] { return Values("/src")[2] == 0.0; }));
  EXPECT_EQ(Values("/src"), (std::vector<double>{50, 0, 0}));
  EXPECT_TRUE(test::Writes(device_, from).empty());
  // An index outside the source: its answer as it came.
  const std::string outside =
      SetFile("outside.json", R"([{"RcCode":20,"Value":1},{"RdsName":"/src","Values":[[2,1]]}])");
  EXPECT_EQ(vmu_.ReadSetFile(outside, {}, {}, {"/src"}, &_QxSetRegUserDataTarget), QxOutOfBounds);
}

// A device's set file, the source's current values added to it, read back
// by item and loaded into the source again.
TEST_F(SourcesLoad, SourceValuesSavedToAFileComeBack) {
  const DataSourceAccess access{&_QxSorvikRunning, &_QxQueryRegUserDataSize, &_QxGetRegUserDataTargetRange,
                                &_QxReadRegUserData};
  const double now[3] = {11, 22, 0};
  ASSERT_EQ(_QxUpdateUserData("/src", 3, now), QxSuccess);
  const std::string path = test::TempDir() + "/rc.json";
  ASSERT_TRUE(vmu_.SaveSetFileRc(path));
  const int32_t indices[] = {1, 0};
  ASSERT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 2, indices, nullptr, access), QxSuccess);
  const int32_t flag = 2;
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/src", 1, &flag, nullptr, access), QxOutOfBounds);
  EXPECT_EQ(SaveRdsToSetFileRc(path.c_str(), "/unknown", 1, indices, nullptr, access), QxInvalidParameter);
  const std::string missing = test::TempDir() + "/missing.json";
  EXPECT_EQ(SaveRdsToSetFileRc(missing.c_str(), "/src", 2, indices, nullptr, access), QxFileNotFound);
  double value = 0;
  EXPECT_EQ(QuerySetFileRc(path.c_str(), "/src", 1, &value), QxSuccess);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(QuerySetFileRc(path.c_str(), "IM", 0, &value), QxSuccess);
  EXPECT_EQ(value, 0.0);

  const double later[3] = {1, 2, 0};
  ASSERT_EQ(_QxUpdateUserData("/src", 3, later), QxSuccess);
  EXPECT_EQ(vmu_.ReadSetFile(path, {}, {}, {"/src"}, &_QxSetRegUserDataTarget), QxSuccess);
  EXPECT_TRUE(test::WaitFor([] { return Values("/src")[2] == 0.0; }));
  EXPECT_EQ(Values("/src"), (std::vector<double>{11, 22, 0}));
}

}  // namespace
}  // namespace sorvik::powersupply
