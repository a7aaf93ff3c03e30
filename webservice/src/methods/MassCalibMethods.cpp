// Actions of the mass-calibration methods: pass a calibration of either
// spectrum to the recorder, and read one back.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SorvikDll.h"
#include "api/ApiArrays.h"
#include "json/JsonReply.h"
#include "methods/AcquisitionMethodGroups.h"
#include "methods/SizedReplies.h"

namespace sorvik::ws {
namespace {

using SetMassCalibFn = int32_t (*)(int32_t, int32_t, const double*, int32_t, const double*, const double*,
                                   const double*);

// A count of zero reaches the library as a null pointer rather than as a pointer into an empty
// vector.
const double* OrNull(const std::vector<double>& values) { return values.empty() ? nullptr : values.data(); }
double* OrNull(std::vector<double>& values) { return values.empty() ? nullptr : values.data(); }

// Shared by both setters, which differ only in the library function. Every argument must parse as
// a JSON array, mass, tof and weight must be equally long, and p and mass may not both be empty.
// For example, p [1, 2] with no points passes, while four empty arrays are refused with an error
// text and no status.
void SetMassCalibWith(SetMassCalibFn set, const ApiArgs& args, cJSON* reply) {
  const int mode = args.Int(0);
  const JsonArrayParam p(args.Raw(1));
  const JsonArrayParam mass(args.Raw(2));
  const JsonArrayParam tof(args.Raw(3));
  const JsonArrayParam weight(args.Raw(4));
  const bool valid = p.parsed() && mass.parsed() && tof.parsed() && weight.parsed() &&  //
                     p.isArray() && mass.isArray() && tof.isArray() && weight.isArray() &&
                     mass.count() == tof.count() && mass.count() == weight.count() &&
                     !(p.count() == 0 && mass.count() == 0);
  if (!valid) {
    AddText(reply, "error", "invalid parameter");
    return;
  }
  const std::vector<double> params = p.Numbers();
  const std::vector<double> masses = mass.Numbers();
  const std::vector<double> tofs = tof.Numbers();
  const std::vector<double> weights = weight.Numbers();
  // Each count is taken from its converted vector, so every pointer and its count agree.
  AddStatus(reply, set(mode, static_cast<int32_t>(params.size()), OrNull(params), static_cast<int32_t>(masses.size()),
                       OrNull(masses), OrNull(tofs), OrNull(weights)));
}

void SetMassCalib(const ApiArgs& args, cJSON* reply) { SetMassCalibWith(_QxSetMassCalib, args, reply); }
void SetMassCalib2(const ApiArgs& args, cJSON* reply) { SetMassCalibWith(_QxSetMassCalib2, args, reply); }
void GetMassCalib(const ApiArgs&, cJSON* reply) { AddMassCalibReply(_QxGetMassCalib, reply); }
void GetMassCalib2(const ApiArgs&, cJSON* reply) { AddMassCalibReply(_QxGetMassCalib2, reply); }

// Built once and shared by both setter entries; its order fixes the indices SetMassCalibWith
// reads.
const std::vector<ParamSpec>& SetMassCalibParams() {
  static const std::vector<ParamSpec> params = {{kParamInteger, "mode"},
                                                {kParamString, "p (array)", true},
                                                {kParamString, "mass (array)", true},
                                                {kParamString, "tof (array)", true},
                                                {kParamString, "weight (array)", true}};
  return params;
}

}  // namespace

// The counts of the second call may have grown meanwhile (the calibration
// changed); only what was allocated is read.
void AddMassCalibReply(GetMassCalibFn get, cJSON* reply) {
  int32_t mode = 0;
  int32_t nbrParams = 0;
  int32_t nbrPoints = 0;
  // The first call, with every array null, only asks for the counts and is expected to answer
  // QxValueAdjusted; any other status, success included, is replied alone.
  int status = get(&mode, &nbrParams, nullptr, &nbrPoints, nullptr, nullptr, nullptr);
  if (status != QxValueAdjusted) {
    AddStatus(reply, status);
    return;
  }

  // Negative counts give empty vectors, and the counts are then reset to the allocated sizes so
  // the second call knows its room.
  std::vector<double> params(static_cast<size_t>(std::max(nbrParams, 0)));
  std::vector<double> masses(static_cast<size_t>(std::max(nbrPoints, 0)));
  std::vector<double> tofs(masses.size());
  std::vector<double> weights(masses.size());
  nbrParams = static_cast<int32_t>(params.size());
  nbrPoints = static_cast<int32_t>(masses.size());
  status = get(&mode, &nbrParams, OrNull(params), &nbrPoints, OrNull(masses), OrNull(tofs), OrNull(weights));
  // Only as many entries as were both allocated and reported are shown; for example, 4 points
  // allocated and 6 reported gives 4.
  const size_t shownParams = std::min(params.size(), static_cast<size_t>(std::max(nbrParams, 0)));
  const size_t shownPoints = std::min(masses.size(), static_cast<size_t>(std::max(nbrPoints, 0)));

  cJSON* data = cJSON_AddObjectToObject(reply, "data");
  if (data != nullptr) {
    cJSON_AddNumberToObject(data, "mode", mode);
    AddItem(data, "parameters", NumberArray(params.data(), shownParams));
    AddItem(data, "mass", NumberArray(masses.data(), shownPoints));
    AddItem(data, "tof", NumberArray(tofs.data(), shownPoints));
    AddItem(data, "weight", NumberArray(weights.data(), shownPoints));
  }
  // The data object is written even when the second call fails, and that call's status follows it.
  AddStatus(reply, status);
}

void AddMassCalibMethods(MethodTable& table) {
  table["QxSetMassCalib"] = {SetMassCalibParams(), SetMassCalib};
  table["QxSetMassCalib2"] = {SetMassCalibParams(), SetMassCalib2};
  table["QxGetMassCalib"] = {{}, GetMassCalib};
  table["QxGetMassCalib2"] = {{}, GetMassCalib2};
}

}  // namespace sorvik::ws
