// The stand-in recorder's synthetic acquisition data.
//
// Every value the stand-in publishes is a pure function of the acquisition
// set-up, the position (spectrum, buffer, segment, sample or peak) and the
// fill number n: the n-th buffer filled since the acquisition started
// (counted from 0) goes into buffer n % NbrBufs of write (n / NbrBufs) %
// NbrWrites. Tests compute what a reader must return with these functions.
//
// Time-of-flight values are small whole numbers stored as float, so sums
// over segments or buffers are exact in any order:
//   value(spectrum, segment, sample, n) = sample % 5
//       + sum over peaks k of Shape(sample - Centre(k)) * Amplitude(spectrum, k, segment, n)
// with Shape(d) = 3 - |d| for |d| <= 2, else 0 (area 9), and the centre the
// peak's mass under the mass calibration of mode 0, i = p1*sqrt(m) + p2,
// rounded by adding 0.5 and truncating. Peak data hold 9 * Amplitude. The
// sum spectrum holds the sum over all fills and segments. Buffer times are
// (c - 1) * kStartTimeSpan + (n + 1) * kBufTimeStep seconds for the c-th
// recorder started in the namespace (its life sign's start count), so a
// client can tell a restarted recorder's data from its predecessor's.
//
// Pure functions; thread-safe.
#ifndef SORVIK_SIMULATORS_RECORDER_SYNTHETIC_DATA_H_
#define SORVIK_SIMULATORS_RECORDER_SYNTHETIC_DATA_H_

#include <cstdint>

#include "SorvikRecords.h"

namespace sorvik::sim {

inline constexpr double kBufTimeStep = 0.125;
// Buffer times of one recorder start never reach the next start's (8 million
// fills per start).
inline constexpr double kStartTimeSpan = 1.0e6;
inline constexpr int kPeakHalfWidth = 2;
inline constexpr float kPeakArea = 9.0f;

// What the data depend on besides the position: the dimensions and the
// calibration (p1, p2 of mode 0) of each spectrum.
struct SyntheticSetup {
  int32_t nbrSamples = 0;
  int32_t nbrSegments = 0;
  int32_t nbrBufs = 0;
  int32_t nbrWrites = 0;
  int32_t nbrPeaks = 0;
  double calib[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  // The recorder's start count in its namespace (1 for the first).
  uint64_t startCount = 1;

  // Dimensions from the record (startCount stays 1); calib[0] from p[0], p[1] and calib[1] from
  // p2[0], p2[1] (whatever MassCalibMode says).
  static SyntheticSetup FromDescriptor(const SharedMemoryDescriptor& d);
};

// The default calibration for `nbrSamples` samples: mass 200 lands near the
// end of the spectrum. `spectrum` 1 is slightly different from 0 so a reader
// that mixes them up is caught.
void DefaultCalibration(int32_t nbrSamples, int spectrum, double* p1, double* p2);

// Entry `index` of the peak table: eight named ions, then "Peak<k>" at
// 40.5 + 7k.
PeakParameter SyntheticPeak(int index);

// Mode-0 law: sample index of a mass (0 for a negative mass), and mass of a
// sample index (0 below p2; p1 == 0 counts as 1e-5).
double Mode0MassToTof(double mass, double p1, double p2);
double Mode0TofToMass(double sampleIndex, double p1, double p2);

// Sample index of peak `peak`'s centre in spectrum `spectrum` (may lie
// outside the spectrum).
int64_t SyntheticPeakCentre(const SyntheticSetup& s, int spectrum, int peak);
float SyntheticPeakAmplitude(int spectrum, int peak, int segment, int64_t fill);

// One time-of-flight value; 0 outside the dimensions.
float SyntheticTofValue(const SyntheticSetup& s, int spectrum, int segment, int sample, int64_t fill);
// One peak-data value (buffer filled with `fill`).
float SyntheticPeakValue(int spectrum, int peak, int segment, int64_t fill);
// Sum-spectrum value after `fills` buffers.
double SyntheticSumValue(const SyntheticSetup& s, int spectrum, int sample, int64_t fills);
double SyntheticBufTime(int64_t fill, uint64_t startCount = 1);
// The start count whose buffer times `time` belongs to (0 for a time before
// the first start's, as an empty buffer's 0).
uint64_t SyntheticStartOfBufTime(double time);

// What the stand-in builds from its "event data" for a window [start, end]
// (limits read as sample indices, both included): the sum of the
// time-of-flight values of `segment` over the window's samples within the
// spectrum; and the spectrum sent with them, the sum over all segments of
// sample `sample`. 0 for a fill below 0 (a buffer not filled yet).
float SyntheticEventProfile(const SyntheticSetup& s, int spectrum, double start, double end, int segment, int64_t fill);
float SyntheticEventSpectrum(const SyntheticSetup& s, int spectrum, int sample, int64_t fill);

// The fill whose data buffer `buffer` holds after `fills` buffers were
// filled, or -1 when that buffer was not filled yet (or has no buffers).
int64_t SyntheticLastFill(int32_t buffer, int64_t fills, int32_t nbrBufs);
// Buffer and write a fill goes to (0 when the count is 0 or less).
int32_t SyntheticBufferOf(int64_t fill, int32_t nbrBufs);
int32_t SyntheticWriteOf(int64_t fill, int32_t nbrBufs, int32_t nbrWrites);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_SYNTHETIC_DATA_H_
