/*
 * Keeps the published names as blank-separated text constants and turns each into a vector on
 * first request. The vector is cached in a function-local static, so every later call returns the
 * same object. Export names keep their leading underscore, while the web API table is keyed by
 * bare method names, each mapped to its parameter descriptions in call order.
 */
#include "PublishedSurface.h"

#include <sstream>

namespace sorvik::test {
namespace {

// Names separated by blanks, sorted.
constexpr const char* kAcquisitionExports =
    "_QxAddAttributeDouble _QxAddAttributeInt _QxAddAttributeString _QxAddLogEntry _QxAddUserData "
    "_QxAddUserDataMultiRow _QxAutoSetupDaqDevice _QxCleanupDll _QxCloseSorvikRec _QxConfigVarNbrMemories "
    "_QxConfigureForSingleIonMeasurement _QxContinueAcquisition _QxDaqActive _QxDioStartDelayActive "
    "_QxGenerateSegmentProfilesFromEventData _QxGetBufTimeFromShMem _QxGetDaqParameter _QxGetDaqParameterBool "
    "_QxGetDaqParameterBoolRef _QxGetDaqParameterDouble _QxGetDaqParameterDoubleRef _QxGetDaqParameterFloat "
    "_QxGetDaqParameterFloatRef _QxGetDaqParameterInt _QxGetDaqParameterInt64 _QxGetDaqParameterInt64Ref "
    "_QxGetDaqParameterIntRef _QxGetDaqParameterStringRef _QxGetDescriptor _QxGetDllVersion _QxGetMassCalib "
    "_QxGetMassCalib2 _QxGetMassCalib2Ex _QxGetMassCalibEx _QxGetPeakParameters _QxGetRegUserDataDesc "
    "_QxGetRegUserDataSources _QxGetRegUserDataTargetRange _QxGetSegmentProfileFromShMem "
    "_QxGetSegmentProfileFromShMem2 _QxGetSharedMemory _QxGetSpecXaxisFromShMem _QxGetStickSpectrumFromShMem "
    "_QxGetStickSpectrumFromShMem2 _QxGetSumSpectrumFromShMem _QxGetSumSpectrumFromShMem2 _QxGetTimeout "
    "_QxGetTofSpectrumFromShMem _QxGetTofSpectrumFromShMem2 _QxInitializeDaqDevice _QxInitializeDll "
    "_QxIssueDio4Pulse _QxKeepFileOpen _QxLoadIniFile _QxManualContinueNeeded _QxOnDemandMassCalibration "
    "_QxQueryRegUserDataSize _QxReadRegUserData _QxRegisterUserDataBuf _QxRegisterUserDataNoStore "
    "_QxRegisterUserDataWrite _QxReleaseSharedMemory _QxSaturationWarning _QxSaveIniFile "
    "_QxSendDioStartSignal _QxSetDaqParameter _QxSetDaqParameterBool _QxSetDaqParameterDouble "
    "_QxSetDaqParameterFloat _QxSetDaqParameterInt _QxSetDaqParameterInt64 _QxSetDio4State _QxSetMassCalib "
    "_QxSetMassCalib2 _QxSetMassCalib2Ex _QxSetMassCalibEx _QxSetRegUserDataTarget _QxSetTimeout "
    "_QxShowAdvTiming _QxShowBasicTiming _QxShowConfigWindow _QxShowDaqWindow _QxShowFilesPaths "
    "_QxShowHdf5Config _QxShowMassCalib _QxSorvikRunning _QxStartAcquisition _QxStopAcquisition "
    "_QxUnregisterUserData _QxUpdateUserData _QxWaitForEndOfAcquisition _QxWaitForNewData "
    "_QxWaitingForDioStartSignal";

// Same form as the acquisition list: every literal piece ends in a blank. Adjacent literals are
// joined with nothing between them, so a missing blank would fuse two names into one word.
constexpr const char* kPowerSupplyExports =
    "_QxVmuChangeIonMode _QxVmuConnect _QxVmuConnect2 _QxVmuDisconnect _QxVmuGetActiveFilament "
    "_QxVmuGetLastSetValue _QxVmuGetModuleCodes _QxVmuGetModuleLimits _QxVmuGetModuleProperties "
    "_QxVmuGetMonitorValue _QxVmuGetNbrModules _QxVmuGetNmtState _QxVmuGetStatus _QxVmuGetTargetValue "
    "_QxVmuInitialize _QxVmuIonModeShutdown _QxVmuLoadSetFile _QxVmuLoadSetFile2 _QxVmuLoadSetFile3 "
    "_QxVmuQuerySetFileRc _QxVmuSaveRdsToSetFileRc _QxVmuSaveSetFile _QxVmuSaveSetFileRc _QxVmuSendPdo "
    "_QxVmuSetActiveFilament _QxVmuSetAllVoltages _QxVmuSetNmtCmd _QxVmuSetTargetValue _QxVmuShutdown";

// The returned vector keeps the order written here, because Words does not sort; being sorted by
// name depends on this text staying sorted.
constexpr const char* kToolExports =
    "_QxBruteForceCalibrate _QxDecomposeMass _QxDecomposeMass2 _QxEncImsCleanup "
    "_QxEncImsCorrelateMultiProfiles _QxEncImsCorrelateProfile _QxEvalMultiPeak _QxEvalResolution "
    "_QxEvalSinglePeak _QxFindVmuIp _QxFitResolution _QxFitSinglePeak _QxFitSinglePeak2 _QxGenerateImageData "
    "_QxGetComposition _QxGetIsotopePattern _QxGetIsotopePattern2 _QxGetMassCalibInfo _QxGetMoleculeMass "
    "_QxImageGetPaletteRGB _QxImagePaletteOffset2Value _QxImageValue2PaletteOffset _QxIntegrateTofSpectra "
    "_QxIntegrateTofSpectrum _QxMakeMqAxis _QxMass2Tof _QxMassCalibrate _QxMatchSpectra _QxMultiPeakFit "
    "_QxNistLibraryQueryResult _QxNistLibrarySearch _QxSiCleanup _QxSiEvalPhd _QxSiFitPhd _QxSiFitRateFromPhd "
    "_QxSiGetHistogram _QxSiGetHistogramAmp _QxSiGetSumHistogram _QxSiGetSumHistogramAmp "
    "_QxSiInitializeHistograms _QxSiProcessSpectrum _QxSiResetHistograms _QxSiSetProcessingOptions "
    "_QxTof2Mass _QxTranslateReturnValue";

// Stream extraction splits on any whitespace, so runs of blanks give no empty names. Text order
// and any duplicates are kept, and an empty text gives an empty vector.
std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// C++ initialises the static once, on the first call, even when threads race to it. The reference
// stays valid for the rest of the program.
const std::vector<std::string>& PublishedAcquisitionExports() {
  static const std::vector<std::string> names = Words(kAcquisitionExports);
  return names;
}

// Built the same way as the acquisition list, from its own constant.
const std::vector<std::string>& PublishedPowerSupplyExports() {
  static const std::vector<std::string> names = Words(kPowerSupplyExports);
  return names;
}

// Built the same way as the acquisition list, from its own constant.
const std::vector<std::string>& PublishedToolExports() {
  static const std::vector<std::string> names = Words(kToolExports);
  return names;
}

// An immediately invoked lambda builds the table, so parameter lists shared by paired methods are
// written once. For example, QxSetMassCalib and QxSetMassCalib2 both receive the same five
// entries.
const std::map<std::string, std::vector<std::string>>& PublishedApi() {
  static const std::map<std::string, std::vector<std::string>> api = [] {
    // Each entry is a type word followed by a display name, kept exactly as written, blanks
    // included.
    const std::vector<std::string> setMassCalib = {"integer mode", "string p (array)", "string mass (array)",
                                                   "string tof (array)", "string weight (array)"};
    const std::vector<std::string> sumSpectrum = {"boolean normalize", "integer JSON type"};
    // The tof list is the stick list with "boolean normalize" inserted before the JSON type.
    const std::vector<std::string> tofSpectrum = {"integer segment start index", "integer segment end index",
                                                  "integer  buf index", "boolean normalize", "integer JSON type"};
    const std::vector<std::string> stickSpectrum = {"integer segment start index", "integer segment end index",
                                                    "integer  buf index", "integer JSON type"};
    const std::vector<std::string> segmentProfile = {"integer peak index", "integer buf index", "integer JSON type"};
    // Shared by QxRegisterUserDataBuf and QxRegisterUserDataWrite. QxRegisterUserDataNoStore below
    // takes only the first three of these entries.
    const std::vector<std::string> registerBuf = {"string location", "integer nbr elements",
                                                  "string description (array)", "integer compression level"};
    // std::map orders its keys, so iteration runs by name, not by the order written here. If a key
    // were repeated in the braced list, only its first entry would be kept. Methods without
    // parameters map to an empty vector rather than being absent.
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
  // Every call returns this same table; it is never rebuilt or changed after its first
  // construction.
  return api;
}

}  // namespace sorvik::test
