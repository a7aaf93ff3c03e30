// The processing options of single-ion spectra, one record per spectrum
// type, set by key.
//
// Keys (case-sensitive) and defaults:
//   "MassCalibMode" 0, "MassCalibParam1".."MassCalibParamN" 1000, 0
//   "FullScale" 500, "SampleInterval" 1, "NbrBits" 8, "PreampGain" 1,
//   "PreSamples" 0, "PostSamples" 0, "BaselineAndThresholdFromData" off,
//   "NbrStdDevs" 6, "Baseline" 5, "Threshold" 8, "NegativeSignal" false,
//   "BaselineAndThresholdInCodes" true, "DynBaselineStartSample" 0,
//   "DynBaselineEndSample" -1 (the last sample).
// Integer options take the value rounded (add 0.5, truncate), bool options
// any value but 0.
//
// Thread-safety: a record is not synchronised. Setting "MassCalibMode"
// makes that mode the process's current mass calibration, under its lock.
#ifndef SORVIK_TOOLS_SINGLE_ION_OPTIONS_H_
#define SORVIK_TOOLS_SINGLE_ION_OPTIONS_H_

#include <string>
#include <vector>

namespace sorvik::tools {

struct SiProcessingOptions {
  int massCalibMode = 0;
  std::vector<double> massCalibParams = {1000.0, 0.0};
  double fullScale = 500.0;
  double sampleInterval = 1.0;
  int nbrBits = 8;
  double preampGain = 1.0;
  int preSamples = 0;
  int postSamples = 0;
  bool levelsFromData = false;     // baseline and threshold from the spectrum
  bool levelsByHistogram = false;  // ... and the baseline codes by a peak fit
  int nbrStdDevs = 6;
  float baseline = 5.0f;
  float threshold = 8.0f;
  bool negativeSignal = false;
  bool levelsInCodes = true;
  int dynBaselineStartSample = 0;
  int dynBaselineEndSample = -1;
  int processedSpectra = 0;

  // Codes per signal unit, (float)(2^NbrBits * PreampGain / FullScale).
  float ConversionFactor() const;
  // Signal per code, FullScale / PreampGain / 2^NbrBits.
  double SignalPerCode() const;
};

// Sets `key` to `value` in `options`. Returns false, with one diagnostic
// line naming the cause and `options` unchanged, for an unknown key, a mode
// the mass calibration does not know, a parameter number that does not
// parse or lies outside 1..N, or a value that is not a number for an
// integer option.
bool SetSingleIonOption(SiProcessingOptions& options, const std::string& key, double value);

// Writes the options of `specType` to the diagnostics, one line each, with
// the effective baseline window start..end.
void DumpSingleIonOptions(int specType, const SiProcessingOptions& options, int start, int end);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_SINGLE_ION_OPTIONS_H_
