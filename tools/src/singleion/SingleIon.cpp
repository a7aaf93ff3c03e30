/*
 * Builds per-window histograms of pulse area and pulse amplitude from digitised spectra. The
 * constructor keeps the valid rows of the mass-window table and creates one options entry per
 * spectrum type. ProcessSpectrum turns the samples into integer codes in the reused codes_ buffer
 * and finds the baseline and threshold levels. AddPulses then maps each window of that type to
 * sample indices through the type's mass calibration and scans it for threshold crossings.
 * GetHistogram and GetSumHistogram scale the stored integer keys back to signal units.
 * ResetHistograms clears the counts and the per-type spectrum counters.
 */
#include "singleion/SingleIon.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "calibration/CurrentMassCalibration.h"
#include "platform/Debug.h"
#include "singleion/SingleIonLevels.h"

namespace sorvik::tools {
namespace {

void Line(const char* text) { platform::DebugOutput(text); }

struct Window {
  int start;
  int end;
};

// The baseline window within 0..n-1: a negative end (-1 by default) or one
// past the spectrum means the last sample; the start never lies outside
// 0..end.
Window BaselineWindow(const SiProcessingOptions& o, int n) {
  // With n = 1000, an end of -1 or 1500 becomes 999.
  const int end = (o.dynBaselineEndSample < 0 || o.dynBaselineEndSample >= n) ? n - 1 : o.dynBaselineEndSample;
  // The start is clamped into 0..end, so -5 becomes 0 and 2000 becomes 999.
  return {std::clamp(o.dynBaselineStartSample, 0, end), end};
}

struct Pulses {
  bool found = false;
  int64_t area = 0;
  int64_t amplitude = 0;
};

// Sums the pulses in codes[p..q]: each run of crossing samples, widened by
// PreSamples before it and PostSamples after its first non-crossing sample
// (held to the spectrum), adds its distance from the baseline to the area;
// the largest distance is the amplitude.
Pulses ScanWindow(const int32_t* c, int n, int p, int q, int32_t b, int32_t t, const SiProcessingOptions& o) {
  const bool negative = o.negativeSignal;
  // Crossing means above the threshold for a positive signal and below it for a negative one.
  auto crosses = [&](int64_t j) { return negative ? c[j] < t : c[j] > t; };
  // A negative widening would step the scan back onto the same pulse.
  const int64_t pre = std::max(0, o.preSamples);
  const int64_t post = std::max(0, o.postSamples);
  Pulses pulses;
  int64_t j = p;
  while (j <= q) {
    if (!crosses(j)) {
      ++j;
      continue;
    }
    pulses.found = true;
    // The pre-widening may reach samples before p, the start of the window, and stops only at
    // sample 0.
    const int64_t s = std::max<int64_t>(0, j - pre);
    // The run stops at q even when the signal keeps crossing beyond the window.
    while (j <= q && crosses(j)) {
      ++j;
    }
    // A run over 10..12 with post 3 leaves j at 13 and then 16, so samples 10-pre..16 are summed.
    j = std::min<int64_t>(j + post, n - 1);
    for (int64_t x = s; x <= j; ++x) {
      // The difference is taken in 64 bits so that code minus baseline cannot overflow. Samples on
      // the wrong side of the baseline subtract from the area.
      const int64_t d = negative ? int64_t{b} - c[x] : int64_t{c[x]} - b;
      pulses.area += d;
      pulses.amplitude = std::max(pulses.amplitude, d);
    }
    // Scanning resumes after the widened end, so a crossing inside the post samples is counted
    // once, as part of this pulse.
    ++j;
  }
  return pulses;
}

// Areas beyond the int32 range fall into the end bins instead of wrapping.
int32_t BinKey(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

template <typename Map>
QxRetVal WriteHistogram(const Map& histogram, double h, double g, int nbrSpectra, bool meanOnlyWithCounts,
                        const HistogramOutput& out) {
  const unsigned bins = static_cast<unsigned>(histogram.size());
  // With both arrays given, a capacity below the bin count stores the needed count and fails
  // before any bin is written.
  if (out.binValue != nullptr && out.count != nullptr && *out.nbrBins < bins) {
    *out.nbrBins = bins;
    return QxError;
  }
  double counts = 0.0;
  double weighted = 0.0;
  std::size_t k = 0;
  for (const auto& [key, count] : histogram) {
    if (out.binValue != nullptr) {
      // The bin value is key times signal per code times g. For the area, g is the sample
      // interval. For the amplitude, g is 1.
      out.binValue[k] = static_cast<float>(key * h * g);
    }
    if (out.count != nullptr) {
      out.count[k] = static_cast<unsigned>(count);
    }
    counts += count;
    weighted += static_cast<double>(count) * key;
    ++k;
  }
  // Summed histograms leave meanValue untouched when they are empty, while a single histogram then
  // reports 0.
  if (out.meanValue != nullptr && (counts > 0.0 || !meanOnlyWithCounts)) {
    *out.meanValue = counts > 0.0 ? weighted / counts * h * g : 0.0;
  }
  if (out.nbrSpectra != nullptr) {
    *out.nbrSpectra = nbrSpectra;
  }
  // A larger capacity than needed still succeeds, but as QxValueAdjusted, with the true bin count
  // stored.
  const QxRetVal status = *out.nbrBins == bins ? QxSuccess : QxValueAdjusted;
  *out.nbrBins = bins;
  return status;
}

}  // namespace

CSingleIon::CSingleIon(int nbrHistograms, const double* loMass, const double* hiMass, const int* specType) {
  for (int i = 0; i < nbrHistograms; ++i) {
    // A null specType puts every entry under type 0.
    const HistogramProperty entry{specType == nullptr ? 0 : specType[i], loMass[i], hiMass[i]};
    // Rejected rows are dropped, so histogram indices count only the rows that were kept.
    if (entry.specType < 0 || entry.loMass < 0.0 || entry.hiMass < 0.0 || entry.loMass > entry.hiMass) {
      Line("QxToolDll::CSingleIon::Ctor: invalid entry in histogram property table\n");
      continue;
    }
    properties_.push_back(entry);
    // try_emplace leaves the options of a type that is already present alone.
    options_.try_emplace(entry.specType);
  }
  areaHistograms_.resize(properties_.size());
  amplitudeHistograms_.resize(properties_.size());
}

bool CSingleIon::SetProcessingOption(const std::string& key, double value, int specType) {
  // -1 sets every type and stops at the first one that refuses the key. Types set before it keep
  // the new value.
  if (specType == -1) {
    for (auto& [type, options] : options_) {
      if (!SetSingleIonOption(options, key, value)) {
        return false;
      }
    }
    return true;
  }
  auto it = options_.find(specType);
  if (it == options_.end()) {
    Line("QxToolDll::CSingleIon::SetProcessingOption: invalid specType\n");
    return false;
  }
  return SetSingleIonOption(it->second, key, value);
}

QxRetVal CSingleIon::ProcessSpectrum(const float* spectrum, int nbrSamples, int specType, float* baselineFound,
                                     float* thresholdFound) {
  auto it = options_.find(specType);
  if (it == options_.end()) {
    Line("QxToolDll::CSingleIon::ProcessSpectrum: invalid specType\n");
    return QxOutOfBounds;
  }
  if (nbrSamples < 1) {
    return QxError;
  }
  SiProcessingOptions& o = it->second;
  const Window window = BaselineWindow(o, nbrSamples);
  // Options are dumped on the first spectrum of a type after construction or a reset.
  if (o.processedSpectra == 0) {
    DumpSingleIonOptions(specType, o, window.start, window.end);
  }
  const float f = o.ConversionFactor();
  if (!std::isfinite(f) || f == 0.0f) {
    Line(
        "QxToolDll::CSingleIon::ProcessSpectrum: invalid conversion factor, check FullScale, NbrBits and "
        "PreampGain\n");
    return QxError;
  }

  // Codes are formed with the fixed baseline first because LevelsFromData reads these codes to
  // find the data-derived levels.
  Levels levels = FixedLevels(o, f);
  codes_.resize(static_cast<std::size_t>(nbrSamples));
  for (int i = 0; i < nbrSamples; ++i) {
    codes_[i] = SaturatedCode(RoundHalfAway(spectrum[i] * f), levels.baseline);
  }
  if (o.levelsFromData) {
    levels = LevelsFromData(o, f, codes_.data(), window.start, window.end, &baselineFit_);
  }
  if (baselineFound != nullptr) {
    *baselineFound = levels.baselineFound;
  }
  if (thresholdFound != nullptr) {
    *thresholdFound = levels.thresholdFound;
  }
  AddPulses(o, specType, nbrSamples, levels.baseline, levels.threshold);
  // The counter stops at INT_MAX instead of wrapping.
  if (o.processedSpectra < INT_MAX) {
    ++o.processedSpectra;
  }
  return QxSuccess;
}

void CSingleIon::AddPulses(const SiProcessingOptions& o, int specType, int nbrSamples, int32_t baseline,
                           int32_t threshold) {
  struct Bounds {
    std::size_t entry;
    // NaN bounds make the range check fail for a window whose calibration could not be selected.
    double p = std::numeric_limits<double>::quiet_NaN();
    double q = std::numeric_limits<double>::quiet_NaN();
  };
  std::vector<Bounds> windows;
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    if (properties_[i].specType == specType) windows.push_back({i});
  }
  if (windows.empty()) {
    return;
  }
  // All windows under one hold of the type's calibration, which becomes the
  // current one; they stay NaN when it cannot be selected.
  WithMassCalibration(o.massCalibMode, o.massCalibParams.data(), [&](const MassCalibration& law) {
    for (Bounds& w : windows) {
      // Truncating after adding 0.5 rounds non-negative indices half up, so 123.4 becomes 123 and
      // 123.5 becomes 124.
      w.p = std::trunc(law.Mass2Tof(properties_[w.entry].loMass) + 0.5);
      w.q = std::trunc(law.Mass2Tof(properties_[w.entry].hiMass) + 0.5);
    }
  });
  for (const Bounds& w : windows) {
    // Also false for NaN, so nothing outside the spectrum is converted.
    if (!(0.0 <= w.p && w.p <= w.q && w.q < nbrSamples)) {
      Line(
          "QxToolDll::CSingleIon::ProcessSpectrum: invalid data range, check your range table and/or mass "
          "calibration parameters\n");
      continue;
    }
    const Pulses pulses =
        ScanWindow(codes_.data(), nbrSamples, static_cast<int>(w.p), static_cast<int>(w.q), baseline, threshold, o);
    if (pulses.found) {
      // Each window adds at most one count per spectrum, keyed by its total area and by its
      // largest excursion.
      ++areaHistograms_[w.entry][BinKey(pulses.area)];
      ++amplitudeHistograms_[w.entry][BinKey(pulses.amplitude)];
    }
  }
}

const CSingleIon::Histogram& CSingleIon::HistogramOf(int index, HistogramKind kind) const {
  // There is no bounds check here. Callers check the index first.
  return kind == HistogramKind::kArea ? areaHistograms_[index] : amplitudeHistograms_[index];
}

QxRetVal CSingleIon::GetHistogram(int index, HistogramKind kind, const HistogramOutput& out) const {
  if (index < 0 || index >= static_cast<int>(properties_.size())) {
    Line("QxToolDll::CSingleIon::GetHistogram: histogram index out of range\n");
    return QxError;
  }
  // Every kept row's type got an options entry in the constructor, so at() finds one.
  const SiProcessingOptions& o = options_.at(properties_[index].specType);
  const double g = kind == HistogramKind::kArea ? o.sampleInterval : 1.0;
  return WriteHistogram(HistogramOf(index, kind), o.SignalPerCode(), g, o.processedSpectra, false, out);
}

QxRetVal CSingleIon::GetSumHistogram(int specType, HistogramKind kind, const HistogramOutput& out, double loMass,
                                     double hiMass, double loRate, double hiRate) const {
  auto it = options_.find(specType);
  if (it == options_.end()) {
    // An unknown type writes no bins, leaves the mean unchanged, and reports 0 spectra.
    return WriteHistogram(Histogram(), 1.0, 1.0, 0, true, out);
  }
  const SiProcessingOptions& o = it->second;
  std::map<int32_t, uint64_t> sum;
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    const HistogramProperty& entry = properties_[i];
    // A window is chosen by its centre lying strictly inside the mass range. A 10..20 window
    // (centre 15) is picked by 14..16 but not by 15..20.
    const double centre = (entry.loMass + entry.hiMass) / 2.0;
    if (entry.specType != specType || !(loMass < centre && centre < hiMass)) {
      continue;
    }
    const Histogram& h = HistogramOf(static_cast<int>(i), kind);
    double total = 0.0;
    for (const auto& [key, count] : h) {
      total += count;
    }
    // The rate is pulses per processed spectrum. With no spectra it is 0, so a loRate of 0
    // excludes every window.
    const double rate = o.processedSpectra > 0 ? total / o.processedSpectra : 0.0;
    if (!(loRate < rate && rate < hiRate)) {
      continue;
    }
    for (const auto& [key, count] : h) {
      sum[key] += count;
    }
  }
  const double g = kind == HistogramKind::kArea ? o.sampleInterval : 1.0;
  return WriteHistogram(sum, o.SignalPerCode(), g, o.processedSpectra, true, out);
}

// The window table and the options are kept, so processing can resume at once, and the next
// spectrum of each type dumps its options again.
void CSingleIon::ResetHistograms() {
  for (Histogram& h : areaHistograms_) {
    h.clear();
  }
  for (Histogram& h : amplitudeHistograms_) {
    h.clear();
  }
  for (auto& [type, options] : options_) {
    options.processedSpectra = 0;
  }
}

}  // namespace sorvik::tools
