// The method table: every method present carries exactly the parameters of
// the published API (names, order, types, display names), and every method
// of the published API is present.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MethodTable.h"

namespace sorvik::ws {
namespace {

// The published API: name -> "word name" per parameter.
const std::map<std::string, std::vector<std::string>>& PublishedApi() {
  // The map is built on the first call by an immediately invoked lambda and then returned by
  // reference; C++ initialises a function-local static only once, even with several threads.
  static const std::map<std::string, std::vector<std::string>> api = [] {
    // Lists shared by paired methods, such as QxSetMassCalib and QxSetMassCalib2, are written once
    // and copied into each entry.
    const std::vector<std::string> setMassCalib = {"integer mode", "string p (array)", "string mass (array)",
                                                   "string tof (array)", "string weight (array)"};
    const std::vector<std::string> sumSpectrum = {"boolean normalize", "integer JSON type"};
    const std::vector<std::string> tofSpectrum = {"integer segment start index", "integer segment end index",
                                                  "integer  buf index", "boolean normalize", "integer JSON type"};
    const std::vector<std::string> stickSpectrum = {"integer segment start index", "integer segment end index",
                                                    "integer  buf index", "integer JSON type"};
    const std::vector<std::string> segmentProfile = {"integer peak index", "integer buf index", "integer JSON type"};
    const std::vector<std::string> registerBuf = {"string location", "integer nbr elements",
                                                  "string description (array)", "integer compression level"};
    // Each key is a method name. Each value lists that method's parameters in call order as
    // "type-word name", with notes such as "(array)" or "(ms)" counted as part of the name. The
    // map keeps its keys sorted, so iteration follows the names, not this listing.
    return std::map<std::string, std::vector<std::string>>{
        {"QxGetDllVersion", {}},
        {"QxSorvikRunning", {}},
        {"QxDaqActive", {}},
        {"QxTranslateReturnValue", {"integer returnValue"}},
        {"QxStartAcquisition", {}},
        {"QxStopAcquisition", {}},
        {"QxContinueAcquisition", {}},
        {"QxManualContinueNeeded", {}},
        {"QxCloseSorvikRec", {}},
        {"QxLoadIniFile", {"string iniFile"}},
        {"QxSaveIniFile", {"string iniFile"}},
        {"QxGetDescriptor", {}},
        {"QxGetPeakParameters", {"integer peakIndex"}},
        {"QxWaitForNewData", {"integer timeout (ms)", "boolean waitForEventReset"}},
        {"QxSetMassCalib", setMassCalib},
        {"QxSetMassCalib2", setMassCalib},
        {"QxAddLogEntry", {"string logentryText", "float logEntryTime"}},
        {"QxAddAttributeInt", {"string object", "string attributeName", "integer value"}},
        {"QxAddAttributeDouble", {"string object", "string attributeName", "float value"}},
        {"QxAddAttributeString", {"string object", "string attributeName", "string value"}},
        {"QxSetDaqParameter", {"string parameter", "string value"}},
        {"QxGetDaqParameterNum", {"string parameter"}},
        {"QxGetDaqParameterBool", {"string parameter"}},
        {"QxGetDaqParameterString", {"string parameter"}},
        {"QxShowConfigWindow", {"integer configWindowIndex"}},
        {"QxWaitForEndOfAcquisition", {"integer timeout (ms)"}},
        {"QxVmuConnect", {}},
        {"QxVmuDisconnect", {}},
        {"QxVmuGetModuleCodes", {}},
        {"QxVmuConnect2", {"string ip", "integer type"}},
        {"QxVmuGetMonitorValue", {"integer moduleCode"}},
        {"QxVmuGetTargetValue", {"integer moduleCode"}},
        {"QxVmuGetLastSetValue", {"integer moduleCode"}},
        {"QxVmuSetTargetValue", {"integer moduleCode", "float value"}},
        {"QxVmuInitialize", {}},
        {"QxVmuSetAllVoltages", {}},
        {"QxVmuShutdown", {}},
        {"QxVmuGetStatus", {}},
        {"QxVmuChangeIonMode", {"integer ionMode"}},
        {"QxGetMassCalib", {}},
        {"QxGetMassCalib2", {}},
        {"QxGetSumSpectrumFromShMem", sumSpectrum},
        {"QxGetSumSpectrumFromShMem2", sumSpectrum},
        {"QxGetTofSpectrumFromShMem", tofSpectrum},
        {"QxGetTofSpectrumFromShMem2", tofSpectrum},
        {"QxGetStickSpectrumFromShMem", stickSpectrum},
        {"QxGetStickSpectrumFromShMem2", stickSpectrum},
        {"QxGetSpecXaxisFromShMem", {"integer axis type", "float max mass", "integer JSON type"}},
        {"QxGetSegmentProfileFromShMem", segmentProfile},
        {"QxGetSegmentProfileFromShMem2", segmentProfile},
        {"QxGetBufTimeFromShMem", {"integer buf index", "integer write index"}},
        {"QxAddUserData",
         {"string location", "string description", "string data (array)", "integer compression level"}},
        {"QxRegisterUserDataBuf", registerBuf},
        {"QxRegisterUserDataWrite", registerBuf},
        {"QxRegisterUserDataNoStore", {"string location", "integer nbr elements", "string description (array)"}},
        {"QxUnregisterUserData", {"string location"}},
        {"QxUpdateUserData", {"string location", "string data (array)"}},
        {"QxGetRegUserData", {"string location"}},
        {"QxGetRegUserDataDesc", {"string location"}},
        {"QxGetRegUserDataSources", {}},
        {"QxSetRegUserDataTarget",
         {"string location", "integer elementIndex", "float elementValue", "integer blockTime"}},
        {"QxGetRegUserDataTargetRange", {"string location", "integer elementIndex"}},
        {"QxIssueDio4Pulse", {"integer delay", "integer width"}},
        {"QxSetDio4State", {"integer state"}},
        {"QxDioStartDelayActive", {}},
        {"QxInitializeDaqDevice", {}},
        {"QxVmuGetActiveFilament", {}},
        {"QxVmuSetActiveFilament", {"integer active filament"}},
        {"QxGetInterpSpecData",
         {"integer specType", "integer axisType", "integer seg. start index", "integer seg. end index",
          "integer nbr points", "float xMin", "float xMax", "boolean log scale"}},
        {"QxKeepFileOpen", {"boolean keepOpen"}},
        {"QxVmuGetModuleLimits", {"integer moduleCode"}},
        {"QxOnDemandMassCalibration", {"integer action"}},
        {"QxAutoSetupDaqDevice", {}},
        {"WsGetCounts", {"integer bufIndex", "string integrationBorders (2D array)"}},
        {"WsWaitForStickWithLocation", {"integer timeout"}},
    };
  }();
  return api;
}

// This guards the expected list itself: adding or dropping a method here changes the count.
TEST(MethodTable, PublishedApiHasItsSeventyFiveMethods) { EXPECT_EQ(PublishedApi().size(), 75u); }

TEST(MethodTable, EveryMethodPresentHasItsPublishedParameters) {
  // This fills the table that ApiMethods returns before it is read.
  BuildMethodTable();
  // This direction catches table methods the API lacks and parameters that differ in type, name or
  // order. The last test catches published methods the table lacks.
  for (const auto& [name, entry] : ApiMethods()) {
    const auto published = PublishedApi().find(name);
    ASSERT_NE(published, PublishedApi().end()) << name << " is not a method of the API";
    std::vector<std::string> params;
    for (const ParamSpec& spec : entry.params)
      params.push_back(std::string(ParamTypeWord(spec.type)) + " " + spec.name);
    EXPECT_EQ(params, published->second) << name;
    // Every method must have an action to run.
    EXPECT_NE(entry.action, nullptr) << name;
  }
}

TEST(MethodTable, EveryPublishedMethodIsPresent) {
  // Every published name must appear exactly once, and equal sizes then leave no room for extra
  // table entries.
  for (const auto& [name, params] : PublishedApi()) EXPECT_EQ(ApiMethods().count(name), 1u) << name;
  EXPECT_EQ(ApiMethods().size(), PublishedApi().size());
}

}  // namespace
}  // namespace sorvik::ws
