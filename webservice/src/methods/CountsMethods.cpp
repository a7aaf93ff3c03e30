// "WsGetCounts" (count rates in mass windows of one buffer) and
// "WsWaitForStickWithLocation" (the newest stick spectrum with the location
// record of the "/Location" data source).
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QxToolDll.h"
#include "SorvikDll.h"
#include "json/ArrayJson.h"
#include "json/JsonReply.h"
#include "methods/BufferSelection.h"
#include "methods/LiveDataMethods.h"
#include "qxtool/QxToolLock.h"

namespace sorvik::ws {
namespace {

// The windows of integrationBorders: a JSON array of [loMass, hiMass]
// pairs of numbers. False when the text is anything else.
bool ParseWindows(const char* text, std::vector<PeakParameter>* windows) {
  // cJSON_Parse gives null for unparsable text, which fails the array check; JsonPtr frees the
  // tree on every return. An empty array is accepted with no windows, and a bad pair part-way
  // returns false after earlier pairs were already pushed.
  JsonPtr borders(cJSON_Parse(text));
  if (!cJSON_IsArray(borders.get())) return false;
  const cJSON* pair = nullptr;
  cJSON_ArrayForEach(pair, borders.get()) {
    if (!cJSON_IsArray(pair) || cJSON_GetArraySize(pair) != 2) return false;
    const cJSON* lo = cJSON_GetArrayItem(pair, 0);
    const cJSON* hi = cJSON_GetArrayItem(pair, 1);
    if (!cJSON_IsNumber(lo) || !cJSON_IsNumber(hi)) return false;
    PeakParameter window{};
    window.loMass = static_cast<float>(lo->valuedouble);
    window.hiMass = static_cast<float>(hi->valuedouble);
    // The window's centre mass is the midpoint of its borders; for example [18.5, 19.5] gives 19.
    window.mass = (window.loMass + window.hiMass) * 0.5f;
    windows->push_back(window);
  }
  return true;
}

// Each float is widened to double before it is multiplied, so the scaled values keep double
// precision, in the order of values.
cJSON* ScaledArray(const std::vector<float>& values, double scale) {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; array != nullptr && i < values.size(); ++i) {
    cJSON_AddItemToArray(array, cJSON_CreateNumber(static_cast<double>(values[i]) * scale));
  }
  return array;
}

// Writes into data only after every check and read has succeeded, and otherwise returns the first
// failing status. A negative bufIndex needs active acquisition.
int32_t CountRates(const ApiArgs& args, cJSON* data) {
  const int32_t bufIndex = args.Int(0);
  if (!_QxSorvikRunning()) return QxRecorderNotRunning;
  if (bufIndex < 0 && !_QxDaqActive()) return QxAcquisitionInactive;
  std::vector<PeakParameter> windows;
  if (!ParseWindows(args.Text(1), &windows)) return QxError;

  SharedMemoryDescriptor d{};
  SharedMemoryDescriptor picked{};
  int32_t buf = 0;
  // picked is used below only for its buffer counters, which give the write index.
  int32_t status = SelectBuffer(bufIndex, &d, &buf, &picked);
  if (status != QxSuccess) return status;
  // The write index divides by the buffer count.
  if (picked.NbrBufs <= 0) return QxOutOfBounds;

  LiveArray<float> spectrum;
  if (!spectrum.Allocate(d.NbrSamples)) return QxError;
  // Reads segments 0 to NbrSegments - 1 of buffer buf into one spectrum of NbrSamples values.
  status = _QxGetTofSpectrumFromShMem(spectrum.data(), 0, d.NbrSegments - 1, buf, false);
  if (status != QxSuccess) return status;

  // Extractions per buffer, in the recorder's 32-bit arithmetic (wrapping,
  // not undefined, when it overflows).
  const auto count = static_cast<int32_t>(static_cast<uint32_t>(d.NbrCubes) * static_cast<uint32_t>(d.NbrMemories) *
                                          static_cast<uint32_t>(d.NbrBlocks) * static_cast<uint32_t>(d.NbrWaveforms));
  const float perExtraction = static_cast<float>(count) * d.SingleIonSignal;
  // Without extractions or a single-ion signal there is nothing to scale by.
  if (perExtraction == 0.0f) return QxNoData;
  // Counts per extraction, for example SampleInterval 2.5e-10, count 1000 and SingleIonSignal 0.5
  // give 0.25 / 500 = 0.0005.
  const double cpe = static_cast<double>(d.SampleInterval) * 1e9 / static_cast<double>(perExtraction);

  std::vector<float> sticks(windows.size());
  if (!windows.empty()) {
    // The integrator gets its own copy of the 16 calibration parameters and writes one value per
    // window into sticks under the QxToolDll lock; with no windows it is skipped and sticks stay
    // empty.
    double params[16];
    std::memcpy(params, d.p, sizeof params);
    float* spectra[1] = {spectrum.data()};
    float* results[1] = {sticks.data()};
    status = WithQxToolLock([&] {
      return _QxIntegrateTofSpectra(spectra, d.NbrSamples, 1, static_cast<float>(cpe), d.MassCalibMode, params,
                                    static_cast<int>(windows.size()), windows.data(), results, 1, nullptr);
    });
    if (status != QxSuccess) return status;
  }
  double sum = 0.0;
  for (size_t i = 0; i < spectrum.size(); ++i) sum += spectrum[i];
  const double tic = sum * cpe;
  // TofPeriod is taken in nanoseconds, so 50000 gives 20000 extractions per second; the _cps
  // values scale the _cpe ones by this, the _counts ones by count.
  const double rate = 1.0 / (d.TofPeriod * 1e-9);
  const double counts = static_cast<double>(count);

  cJSON_AddNumberToObject(data, "buf index", buf);
  cJSON_AddNumberToObject(data, "write index", picked.TotalBufsProcessed / picked.NbrBufs);
  cJSON_AddNumberToObject(data, "TIC_cpe", tic);
  cJSON_AddNumberToObject(data, "TIC_cps", tic * rate);
  cJSON_AddNumberToObject(data, "TIC_counts", tic * counts);
  cJSON_AddItemToObject(data, "sticks_cpe", ScaledArray(sticks, 1.0));
  cJSON_AddItemToObject(data, "sticks_cps", ScaledArray(sticks, rate));
  cJSON_AddItemToObject(data, "sticks_counts", ScaledArray(sticks, counts));
  return QxSuccess;
}

// The status is always added; the data object joins the reply only on success, and otherwise
// JsonPtr frees it.
void GetCounts(const ApiArgs& args, cJSON* reply) {
  JsonPtr data(cJSON_CreateObject());
  const int32_t status = CountRates(args, data.get());
  AddStatus(reply, status);
  if (status == QxSuccess && data != nullptr) cJSON_AddItemToObject(reply, "data", data.release());
}

// Waits for the newest buffer, reads its NbrPeaks sticks, then sizes and reads the location
// record; each failing step replies with its status alone.
void WaitForStickWithLocation(const ApiArgs& args, cJSON* reply) {
  static constexpr const char* kLocation = "/Location";
  SharedMemoryDescriptor d{};
  int32_t buf = 0;
  int32_t status = WaitForLatestBuffer(args.Int(0), &d, &buf);
  if (status != QxSuccess) return AddStatus(reply, status);

  LiveArray<float> sticks;
  if (!sticks.Allocate(d.NbrPeaks)) return AddStatus(reply, QxError);
  status = _QxGetStickSpectrumFromShMem(sticks.data(), nullptr, 0, 0, buf);
  if (status != QxSuccess) return AddStatus(reply, status);

  int32_t n = 0;
  // The size is asked first so the array matches the record; a negative n gives an empty array
  // whose data() is still not null.
  status = _QxQueryRegUserDataSize(kLocation, &n);
  if (status != QxSuccess) return AddStatus(reply, status);
  LiveArray<double> location;
  if (!location.Allocate(n)) return AddStatus(reply, QxError);
  status = _QxReadRegUserData(kLocation, n, location.data());
  if (status != QxSuccess) return AddStatus(reply, status);

  cJSON* data = cJSON_AddObjectToObject(reply, "data");
  if (data != nullptr) {
    AddArrayToJson(location.data(), ValueArray(), location.size(), 0, data, "location", nullptr);
    AddArrayToJson(sticks.data(), ValueArray(), sticks.size(), 0, data, "stickSpectrum", nullptr);
  }
  AddStatus(reply, QxSuccess);
}

}  // namespace

// The parameter order fixes the indices the actions read: bufIndex is Int(0), the borders Text(1),
// the timeout Int(0).
void AddCountsMethods(MethodTable& table) {
  table["WsGetCounts"] = {{{kParamInteger, "bufIndex"}, {kParamString, "integrationBorders (2D array)", true}},
                          GetCounts};
  table["WsWaitForStickWithLocation"] = {{{kParamInteger, "timeout"}}, WaitForStickWithLocation};
}

}  // namespace sorvik::ws
