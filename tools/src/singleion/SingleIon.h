// Single-ion processing: pulse-height statistics of raw spectra recorded at
// a low ion rate.
//
// A table of mass windows, each fed by one spectrum type, is set up once.
// For every spectrum the processor finds the baseline and a threshold (fixed
// or from the data), converts each window of its type to samples under the
// type's mass calibration, and sums the pulses that cross the threshold in
// the window: their total area (codes times samples) and their largest
// height (codes) each add one count to the window's area and amplitude
// histograms. Histograms are read back one window at a time or summed over
// windows chosen by mass and count rate, scaled from codes to signal.
//
// Thread-safety: none; one thread at a time (callers serialise). Window
// conversions take the current mass calibration's lock, one conversion at a
// time, and make the type's calibration the current one.
#ifndef SORVIK_TOOLS_SINGLE_ION_H_
#define SORVIK_TOOLS_SINGLE_ION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "peaks/PeakModel.h"
#include "singleion/SingleIonOptions.h"

namespace sorvik::tools {

struct HistogramProperty {
  int specType;
  double loMass;
  double hiMass;
};

// Where a histogram read goes; every pointer but nbrBins may be null.
struct HistogramOutput {
  float* binValue;
  unsigned* count;
  unsigned* nbrBins;
  int* nbrSpectra;
  double* meanValue;
};

enum class HistogramKind { kArea, kAmplitude };

class CSingleIon {
 public:
  // Keeps the entries with specType >= 0 and 0 <= loMass <= hiMass, in
  // table order, and gives each spectrum type among them the default
  // options. Each skipped entry writes one diagnostic line.
  // REQUIRES: the arrays hold nbrHistograms values (specType may be null:
  // every entry of type 0).
  CSingleIon(int nbrHistograms, const double* loMass, const double* hiMass, const int* specType);
  CSingleIon(const CSingleIon&) = delete;
  CSingleIon& operator=(const CSingleIon&) = delete;

  // Sets `key` for specType, or for every type in ascending order when
  // specType is -1 (stopping at the first rejection). Returns false with a
  // diagnostic line for a type without options or a rejected key or value.
  bool SetProcessingOption(const std::string& key, double value, int specType);

  // Adds the pulses of one spectrum of nbrSamples floats to the histograms
  // of its type and counts it as processed. Writes the baseline and
  // threshold used where the pointers are not null.
  // Returns QxSuccess; QxOutOfBounds with a line for a type without
  // options; QxError for nbrSamples below 1, or with a line when the
  // type's conversion factor is 0 or not finite.
  QxRetVal ProcessSpectrum(const float* spectrum, int nbrSamples, int specType, float* baselineFound,
                           float* thresholdFound);

  // Reads histogram `index`. With binValue, count and nbrBins all given and
  // *nbrBins below the bin count B: *nbrBins = B, QxError. Otherwise the
  // bins in ascending order where the arrays are given, the mean, the
  // processed count and *nbrBins = B; QxSuccess when *nbrBins was B, else
  // QxValueAdjusted. An index outside the table: a line and QxError.
  // REQUIRES: out.nbrBins is not null.
  QxRetVal GetHistogram(int index, HistogramKind kind, const HistogramOutput& out) const;

  // The bin-wise sum of the histograms of specType whose window centre lies
  // strictly between loMass and hiMass and whose count rate (counts per
  // processed spectrum) strictly between loRate and hiRate; codes as
  // GetHistogram. The mean is written only when the sum has counts.
  // REQUIRES: out.nbrBins is not null.
  QxRetVal GetSumHistogram(int specType, HistogramKind kind, const HistogramOutput& out, double loMass, double hiMass,
                           double loRate, double hiRate) const;

  // Empties every histogram and sets every processed count to 0.
  void ResetHistograms();

 private:
  using Histogram = std::map<int32_t, uint32_t>;

  const Histogram& HistogramOf(int index, HistogramKind kind) const;
  void AddPulses(const SiProcessingOptions& options, int specType, int nbrSamples, int32_t baseline, int32_t threshold);

  std::map<int, SiProcessingOptions> options_;
  std::vector<HistogramProperty> properties_;
  std::vector<Histogram> areaHistograms_;
  std::vector<Histogram> amplitudeHistograms_;
  std::vector<int32_t> codes_;  // the current spectrum
  PeakModel baselineFit_;       // of the last histogram-method baseline
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_SINGLE_ION_H_
