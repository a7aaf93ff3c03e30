// Actions of the methods that read live acquisition data: descriptor, peak
// table, wait for new data, sum, time-of-flight and stick spectra, x axis,
// segment profiles and buffer times. Arrays are sized by the descriptor just
// read and encoded only on success, when the reader has written them all
// (so they are not filled first); the status follows the data.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "QxToolDll.h"
#include "SorvikDll.h"
#include "api/MethodTable.h"
#include "json/ArrayJson.h"
#include "json/DescriptorJson.h"
#include "json/JsonReply.h"
#include "json/RecordJson.h"
#include "methods/BufferSelection.h"
#include "methods/LiveDataMethods.h"
#include "methods/WaitingCalls.h"
#include "qxtool/QxToolLock.h"

namespace sorvik::ws {
namespace {

bool IsPairType(int jsonType) { return jsonType == 2 || jsonType == 3; }

// The mass axis of the first or second calibration of `d` into x[0 ..
// NbrSamples - 1] (a failure leaves the zeros). Made from the descriptor
// the arrays were sized by: SorvikDll's axis export sizes its axis by a
// descriptor of its own, which may already hold other dimensions.
void FillMassAxis(const SharedMemoryDescriptor& d, bool second, double* x) {
  double params[16];
  std::memcpy(params, second ? d.p2 : d.p, sizeof params);
  const int mode = second ? d.MassCalibMode2 : d.MassCalibMode;
  WithQxToolLock([&] { return _QxMakeMqAxis(x, d.NbrSamples, mode, params); });
}

// The x values of a pair-type reply of n values: the mass axis, repeated
// for every block of NbrSamples (one per segment of a whole buffer).
// Returns false when the array cannot be allocated.
bool MakeMassAxis(const SharedMemoryDescriptor& d, bool second, int64_t n, LiveArray<double>* x) {
  if (!x->Allocate(n)) return false;
  FillMassAxis(d, second, x->data());
  const int64_t samples = std::max(d.NbrSamples, 0);
  for (int64_t start = samples; samples > 0 && start + samples <= n; start += samples) {
    std::copy_n(x->data(), samples, x->data() + start);
  }
  return true;
}

// The tail of the sum and time-of-flight replies: on success the n values
// as "data", with the mass axis as "mass" for a pair type; then the status
// (QxError when the axis cannot be made).
void AddSpectrumReply(const SharedMemoryDescriptor& d, bool second, ValueArray values, size_t n, int jsonType,
                      int status, cJSON* reply) {
  const bool pair = IsPairType(jsonType);
  LiveArray<double> x;
  if (status == QxSuccess && pair && !MakeMassAxis(d, second, static_cast<int64_t>(n), &x)) status = QxError;
  if (status == QxSuccess) {
    AddArrayToJson(values, pair ? ValueArray(x.data()) : ValueArray(), n, jsonType, reply, "data", "mass");
  }
  AddStatus(reply, status);
}

void GetDescriptor(const ApiArgs&, cJSON* reply) {
  SharedMemoryDescriptor descriptor{};
  const int status = _QxGetDescriptor(&descriptor);
  AddStatus(reply, status);
  if (status == QxSuccess) AddDescriptorToJson(descriptor, reply);
}

void GetPeakParameters(const ApiArgs& args, cJSON* reply) {
  const int peakIndex = args.Int(0);
  if (peakIndex != -1) {
    PeakParameter peak{};
    const int status = _QxGetPeakParameters(&peak, peakIndex);
    AddStatus(reply, status);
    if (status == QxSuccess) cJSON_AddItemToObject(reply, "data", PeakJson(peak));
    return;
  }
  SharedMemoryDescriptor d{};
  int status = _QxGetDescriptor(&d);
  if (status != QxSuccess) {
    AddStatus(reply, status);
    return;
  }
  cJSON* table = cJSON_CreateArray();
  for (int32_t i = 0; i < d.NbrPeaks; ++i) {
    PeakParameter peak{};
    const int read = _QxGetPeakParameters(&peak, i);
    if (read != QxSuccess) {
      status = read;
    } else if (table != nullptr) {
      cJSON_AddItemToArray(table, PeakJson(peak));
    }
  }
  AddStatus(reply, status);
  if (status == QxSuccess && table != nullptr) {
    cJSON_AddItemToObject(reply, "data", table);
  } else {
    cJSON_Delete(table);
  }
}

void WaitForNewData(const ApiArgs& args, cJSON* reply) {
  SharedMemoryDescriptor d{};
  const int status = ApiWaitForNewData(args.Int(0), &d, args.Bool(1));
  AddStatus(reply, status);
  if (status == QxSuccess) cJSON_AddItemToObject(reply, "progress", ProgressJson(d));
}

template <bool kSecond>
void GetSumSpectrum(const ApiArgs& args, cJSON* reply) {
  const bool normalize = args.Bool(0);
  const int jsonType = args.Int(1);
  SharedMemoryDescriptor d{};
  int status = _QxGetDescriptor(&d);
  LiveArray<double> values;
  if (status == QxSuccess && !values.AllocateForOverwrite(d.NbrSamples)) status = QxError;
  if (status == QxSuccess) {
    status = kSecond ? _QxGetSumSpectrumFromShMem2(values.data(), normalize)
                     : _QxGetSumSpectrumFromShMem(values.data(), normalize);
  }
  AddSpectrumReply(d, kSecond, values.data(), values.size(), jsonType, status, reply);
}

template <bool kSecond>
void GetTofSpectrum(const ApiArgs& args, cJSON* reply) {
  const int segStart = args.Int(0);
  const int segEnd = args.Int(1);
  const bool normalize = args.Bool(3);
  const int jsonType = args.Int(4);
  SharedMemoryDescriptor d{};
  int32_t buf = 0;
  int status = SelectBuffer(args.Int(2), &d, &buf);
  const bool whole = segStart == -1 && segEnd == -1;
  const int64_t samples = std::max(d.NbrSamples, 0);
  const int64_t n = whole ? samples * std::max(d.NbrSegments, 0) : samples;
  LiveArray<float> values;
  if (status == QxSuccess && !values.AllocateForOverwrite(n)) status = QxError;
  if (status == QxSuccess) {
    status = kSecond ? _QxGetTofSpectrumFromShMem2(values.data(), segStart, segEnd, buf, normalize)
                     : _QxGetTofSpectrumFromShMem(values.data(), segStart, segEnd, buf, normalize);
  }
  AddSpectrumReply(d, kSecond, values.data(), values.size(), jsonType, status, reply);
}

template <bool kSecond>
void GetStickSpectrum(const ApiArgs& args, cJSON* reply) {
  const int segStart = args.Int(0);
  const int segEnd = args.Int(1);
  const int jsonType = args.Int(3);
  SharedMemoryDescriptor d{};
  int32_t buf = 0;
  int status = SelectBuffer(args.Int(2), &d, &buf);
  LiveArray<float> sticks;
  LiveArray<float> masses;
  if (status == QxSuccess && !(sticks.AllocateForOverwrite(d.NbrPeaks) && masses.AllocateForOverwrite(d.NbrPeaks))) {
    status = QxError;
  }
  if (status == QxSuccess) {
    status = kSecond ? _QxGetStickSpectrumFromShMem2(sticks.data(), masses.data(), segStart, segEnd, buf)
                     : _QxGetStickSpectrumFromShMem(sticks.data(), masses.data(), segStart, segEnd, buf);
  }
  if (status == QxSuccess) {
    cJSON* data = cJSON_AddObjectToObject(reply, "data");
    if (data != nullptr) {
      AddArrayToJson(sticks.data(), masses.data(), sticks.size(), jsonType, data, "intensity", "mass");
    }
  }
  AddStatus(reply, status);
}

void GetSpecXaxis(const ApiArgs& args, cJSON* reply) {
  const int axisType = args.Int(0);
  const double maxMass = args.Double(1);
  const int jsonType = args.Int(2);
  LiveArray<double> x;
  char label[64] = {};
  // The export sizes the axis by a descriptor of its own: the one sizing
  // the array is read right before it, without waiting for the lock in
  // between.
  const int status = WithQxToolLock([&] {
    SharedMemoryDescriptor d{};
    const int described = _QxGetDescriptor(&d);
    if (described != QxSuccess) return described;
    if (!x.AllocateForOverwrite(d.NbrSamples)) return int{QxError};
    return int{_QxGetSpecXaxisFromShMem(x.data(), axisType, label, maxMass)};
  });
  if (status == QxSuccess) {
    AddText(reply, "axisLabel", std::string_view(label, strnlen(label, sizeof label)));
    AddArrayToJson(x.data(), ValueArray(), x.size(), jsonType, reply, "data", nullptr);
  }
  AddStatus(reply, status);
}

template <bool kSecond>
void GetSegmentProfile(const ApiArgs& args, cJSON* reply) {
  const int peakIndex = args.Int(0);
  const int jsonType = args.Int(2);
  SharedMemoryDescriptor d{};
  int32_t buf = 0;
  int status = SelectBuffer(args.Int(1), &d, &buf);
  const int64_t segments = std::max(d.NbrSegments, 0);
  const int64_t n = peakIndex == -1 ? segments * std::max(d.NbrPeaks, 0) : segments;
  LiveArray<float> values;
  if (status == QxSuccess && !values.AllocateForOverwrite(n)) status = QxError;
  if (status == QxSuccess) {
    status = kSecond ? _QxGetSegmentProfileFromShMem2(values.data(), peakIndex, buf)
                     : _QxGetSegmentProfileFromShMem(values.data(), peakIndex, buf);
  }
  if (status == QxSuccess) AddArrayToJson(values.data(), ValueArray(), values.size(), jsonType, reply, "data", nullptr);
  AddStatus(reply, status);
}

void GetBufTime(const ApiArgs& args, cJSON* reply) {
  double time = 0.0;
  const int status = _QxGetBufTimeFromShMem(&time, args.Int(0), args.Int(1));
  if (status == QxSuccess) cJSON_AddNumberToObject(reply, "data", time);
  AddStatus(reply, status);
}

}  // namespace

void AddSpectrumMethods(MethodTable& table) {
  const std::vector<ParamSpec> sum = {{kParamBoolean, "normalize"}, {kParamInteger, "JSON type"}};
  const std::vector<ParamSpec> tof = {{kParamInteger, "segment start index"},
                                      {kParamInteger, "segment end index"},
                                      {kParamInteger, " buf index"},
                                      {kParamBoolean, "normalize"},
                                      {kParamInteger, "JSON type"}};
  const std::vector<ParamSpec> stick = {{kParamInteger, "segment start index"},
                                        {kParamInteger, "segment end index"},
                                        {kParamInteger, " buf index"},
                                        {kParamInteger, "JSON type"}};
  const std::vector<ParamSpec> profile = {
      {kParamInteger, "peak index"}, {kParamInteger, "buf index"}, {kParamInteger, "JSON type"}};

  table["QxGetDescriptor"] = {{}, GetDescriptor};
  table["QxGetPeakParameters"] = {{{kParamInteger, "peakIndex"}}, GetPeakParameters};
  table["QxWaitForNewData"] = {{{kParamInteger, "timeout (ms)"}, {kParamBoolean, "waitForEventReset"}}, WaitForNewData};
  table["QxGetSumSpectrumFromShMem"] = {sum, GetSumSpectrum<false>};
  table["QxGetSumSpectrumFromShMem2"] = {sum, GetSumSpectrum<true>};
  table["QxGetTofSpectrumFromShMem"] = {tof, GetTofSpectrum<false>};
  table["QxGetTofSpectrumFromShMem2"] = {tof, GetTofSpectrum<true>};
  table["QxGetStickSpectrumFromShMem"] = {stick, GetStickSpectrum<false>};
  table["QxGetStickSpectrumFromShMem2"] = {stick, GetStickSpectrum<true>};
  table["QxGetSpecXaxisFromShMem"] = {
      {{kParamInteger, "axis type"}, {kParamFloat, "max mass"}, {kParamInteger, "JSON type"}}, GetSpecXaxis};
  table["QxGetSegmentProfileFromShMem"] = {profile, GetSegmentProfile<false>};
  table["QxGetSegmentProfileFromShMem2"] = {profile, GetSegmentProfile<true>};
  table["QxGetBufTimeFromShMem"] = {{{kParamInteger, "buf index"}, {kParamInteger, "write index"}}, GetBufTime};
  AddInterpolationMethod(table);
  AddCountsMethods(table);
}

}  // namespace sorvik::ws
