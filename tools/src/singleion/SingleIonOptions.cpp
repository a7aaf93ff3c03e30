/*
 * Stores processing options into one per-type record by key, and writes a record back out as
 * diagnostic lines. SetSingleIonOption tests MassCalibMode first, then any key containing the
 * parameter prefix, then the combined data-levels flag, and finally the kOptions table. Each table
 * entry holds a member pointer, and SetField converts the value according to that pointer's type.
 * A mode is accepted only when the current mass calibration can build it with at least one
 * parameter, and its parameter count then sets the size of the parameter list.
 */
#include "singleion/SingleIonOptions.h"

#include <cmath>
#include <string_view>
#include <variant>

#include "calibration/CurrentMassCalibration.h"
#include "common/NumberText.h"
#include "platform/Debug.h"
#include "singleion/SingleIonLevels.h"

namespace sorvik::tools {
namespace {

// The parameter number is read from the characters that follow this prefix's length at the start
// of the key; e.g. "MassCalibParam2" gives "2".
constexpr std::string_view kParamKey = "MassCalibParam";

using IntField = int SiProcessingOptions::*;
using DoubleField = double SiProcessingOptions::*;
using FloatField = float SiProcessingOptions::*;
using BoolField = bool SiProcessingOptions::*;

struct Option {
  const char* key;
  std::variant<IntField, DoubleField, FloatField, BoolField> field;
};

// Each key's member-pointer type decides in SetField how the value is converted; a key that is
// neither here nor handled earlier is rejected as unrecognised.
const Option kOptions[] = {
    {"FullScale", &SiProcessingOptions::fullScale},
    {"SampleInterval", &SiProcessingOptions::sampleInterval},
    {"NbrBits", &SiProcessingOptions::nbrBits},
    {"PreampGain", &SiProcessingOptions::preampGain},
    {"PreSamples", &SiProcessingOptions::preSamples},
    {"PostSamples", &SiProcessingOptions::postSamples},
    {"NbrStdDevs", &SiProcessingOptions::nbrStdDevs},
    {"Baseline", &SiProcessingOptions::baseline},
    {"Threshold", &SiProcessingOptions::threshold},
    {"NegativeSignal", &SiProcessingOptions::negativeSignal},
    {"BaselineAndThresholdInCodes", &SiProcessingOptions::levelsInCodes},
    {"DynBaselineStartSample", &SiProcessingOptions::dynBaselineStartSample},
    {"DynBaselineEndSample", &SiProcessingOptions::dynBaselineEndSample},
};

void Reject(const std::string& cause) {
  platform::DebugOutput("QxToolDll::CSingleIon::SetProcessingOption: " + cause + "\n");
}

// trunc(value + 0.5), held to the int32 range.
// REQUIRES: value is not NaN.
int RoundedInt(double value) { return SaturatedCode(std::trunc(value + 0.5), 0); }

bool SetMode(SiProcessingOptions& options, double value) {
  if (std::isnan(value)) {
    Reject("invalid MassCalibMode");
    return false;
  }
  // Rounded in the same way as integer options, so 1.6 selects mode 2.
  const int mode = RoundedInt(value);
  int count = 0;
  {
    // The lock covers both the factory call and the read of the parameter count, and it is
    // released before the options record changes.
    CurrentMassCalibrationLock lock;
    if (lock.MassCalibrationFactory(mode)) {
      count = lock.Law()->ParamCount();
    }
  }
  // A count of 0 covers both a mode the factory refuses and a law without parameters; in either
  // case the options stay unchanged.
  if (count == 0) {
    Reject("invalid MassCalibMode");
    return false;
  }
  options.massCalibMode = mode;
  // Resizing keeps the leading parameters and pads with 0; e.g. {1000, 0} grown to 3 becomes
  // {1000, 0, 0}.
  options.massCalibParams.resize(static_cast<std::size_t>(count), 0.0);
  return true;
}

bool SetParam(SiProcessingOptions& options, const std::string& key, double value) {
  int x = 0;
  // A key no longer than the prefix is parsed as an empty string.
  if (!FromString(key.size() > kParamKey.size() ? key.substr(kParamKey.size()) : std::string(), x)) {
    Reject("failed to parse MassCalibParamX");
    return false;
  }
  // Numbers are 1-based; with two parameters, MassCalibParam3 is rejected and MassCalibParam1
  // writes element 0.
  if (x < 1 || x > static_cast<int>(options.massCalibParams.size())) {
    Reject("invalid MassCalibParam index");
    return false;
  }
  options.massCalibParams[static_cast<std::size_t>(x - 1)] = value;
  return true;
}

bool SetField(SiProcessingOptions& options, const Option& option, double value) {
  if (const IntField* f = std::get_if<IntField>(&option.field)) {
    // NaN is tested first because RoundedInt requires a number; infinities saturate to the int32
    // range.
    if (std::isnan(value)) {
      Reject(std::string("invalid value for ") + option.key);
      return false;
    }
    options.*(*f) = RoundedInt(value);
  } else if (const DoubleField* d = std::get_if<DoubleField>(&option.field)) {
    options.*(*d) = value;
  } else if (const FloatField* g = std::get_if<FloatField>(&option.field)) {
    options.*(*g) = static_cast<float>(value);
  } else {
    // Once the other three member-pointer types have been tested, the bool alternative is the only
    // one left.
    options.*std::get<BoolField>(option.field) = value != 0.0;
  }
  return true;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

float SiProcessingOptions::ConversionFactor() const {
  // With the defaults: 2^8 * 1 / 500 = 0.512 codes per signal unit.
  return static_cast<float>(std::ldexp(1.0, nbrBits) * preampGain / fullScale);
}

// This is the reciprocal of the conversion factor, computed in double; the defaults give 500 / 1 /
// 256 = 1.953125.
double SiProcessingOptions::SignalPerCode() const { return fullScale / preampGain / std::ldexp(1.0, nbrBits); }

bool SetSingleIonOption(SiProcessingOptions& options, const std::string& key, double value) {
  if (key == "MassCalibMode") {
    return SetMode(options, value);
  }
  if (key.find(kParamKey) != std::string::npos) {
    return SetParam(options, key, value);
  }
  if (key == "BaselineAndThresholdFromData") {
    // The one value sets both flags: 0 selects fixed levels, 1 selects mean-based levels from
    // data, and 2 or more also selects the histogram method.
    options.levelsFromData = value != 0.0;
    options.levelsByHistogram = value > 1.5;
    return true;
  }
  for (const Option& option : kOptions) {
    if (key == option.key) {
      return SetField(options, option, value);
    }
  }
  Reject("unrecognized option: " + key);
  return false;
}

void DumpSingleIonOptions(int specType, const SiProcessingOptions& o, int start, int end) {
  auto line = [](const std::string& text) { platform::DebugOutput(text + "\n"); };
  line("Single ion processing parameters for spectrum type " + ToString(specType));
  line("MassCalibMode: " + ToString(o.massCalibMode));
  for (std::size_t i = 0; i < o.massCalibParams.size(); ++i) {
    line("MassCalibParam" + ToString(static_cast<int>(i + 1)) + ": " + ToString(o.massCalibParams[i]));
  }
  line("FullScale: " + ToString(o.fullScale));
  line("SampleInterval: " + ToString(o.sampleInterval));
  line("NbrBits: " + ToString(o.nbrBits));
  line("PreampGain: " + ToString(o.preampGain));
  line("PreSamples: " + ToString(o.preSamples));
  line("PostSamples: " + ToString(o.postSamples));
  line("BaselineAndThresholdFromData: " + Flag(o.levelsFromData));
  line("NbrStdDevs: " + ToString(o.nbrStdDevs));
  // The float levels are widened to double for ToString.
  line("Baseline: " + ToString(static_cast<double>(o.baseline)));
  line("Threshold: " + ToString(static_cast<double>(o.threshold)));
  line("NegativeSignal: " + Flag(o.negativeSignal));
  line("BaselineAndThresholdInCodes: " + Flag(o.levelsInCodes));
  line("DynBaselineStartSample: " + ToString(start));
  line("DynBaselineEndSample: " + ToString(end));
}

}  // namespace sorvik::tools
