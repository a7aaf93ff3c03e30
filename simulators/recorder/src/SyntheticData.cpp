/*
 * Computes deterministic synthetic acquisition data from a few dimensions and two calibration
 * pairs. A fixed table of labelled masses, extended by evenly spaced generated peaks, is mapped to
 * sample positions through a square-root mass-to-time relation. Spectra are built from a small
 * baseline plus triangular peaks whose heights depend on spectrum, peak, segment and fill, and
 * sums, profiles and buffer or write indices are derived from that. Every function is pure, so any
 * fill's values can be recomputed on demand.
 */
#include "recorder/SyntheticData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvik::sim {
namespace {

// One entry of the fixed peak table: its label and its mass.
struct NamedPeak {
  const char* label;
  float mass;
};

const NamedPeak kNamedPeaks[] = {
    {"H3O+", 19.0178f},     {"NO+", 29.9974f},   {"O2+", 31.9893f}, {"H3O+(H2O)", 37.0284f},
    {"C2H5OH2+", 47.0491f}, {"C6H7+", 79.0542f}, {"Kr+", 83.9109f}, {"C10H17+", 137.1325f},
};
// Entry count of kNamedPeaks (8). Indices from here on are generated by SyntheticPeak.
constexpr int kNamedCount = static_cast<int>(sizeof kNamedPeaks / sizeof kNamedPeaks[0]);

}  // namespace

SyntheticSetup SyntheticSetup::FromDescriptor(const SharedMemoryDescriptor& d) {
  SyntheticSetup s;
  s.nbrSamples = d.NbrSamples;
  s.nbrSegments = d.NbrSegments;
  s.nbrBufs = d.NbrBufs;
  s.nbrWrites = d.NbrWrites;
  s.nbrPeaks = d.NbrPeaks;
  s.calib[0][0] = d.p[0];
  s.calib[0][1] = d.p[1];
  s.calib[1][0] = d.p2[0];
  s.calib[1][1] = d.p2[1];
  return s;
}

void DefaultCalibration(int32_t nbrSamples, int spectrum, double* p1, double* p2) {
  // For example, 1000 samples give a = 980 / sqrt(200) ≈ 69.3, so spectrum 0 gets (69.3, 10) and
  // spectrum 1 gets (66.5, 13). The value a never drops below 1.
  double a = (static_cast<double>(nbrSamples) - 20.0) / std::sqrt(200.0);
  if (a < 1.0) a = 1.0;
  *p1 = spectrum == 0 ? a : a * 0.96;
  *p2 = spectrum == 0 ? 10.0 : 13.0;
}

PeakParameter SyntheticPeak(int index) {
  PeakParameter p;
  std::memset(&p, 0, sizeof p);
  // Indices past the table get generated labels and masses 7 apart, starting at 40.5: index 8
  // gives `Peak8` at 40.5 and index 10 gives 54.5. memset leaves the label's unused bytes zero.
  if (index < kNamedCount) {
    std::snprintf(p.label, sizeof p.label, "%s", kNamedPeaks[index].label);
    p.mass = kNamedPeaks[index].mass;
  } else {
    std::snprintf(p.label, sizeof p.label, "Peak%d", index);
    p.mass = static_cast<float>(40.5 + 7.0 * (index - kNamedCount));
  }
  p.loMass = p.mass - 0.25f;
  p.hiMass = p.mass + 0.25f;
  return p;
}

double Mode0MassToTof(double mass, double p1, double p2) {
  if (mass < 0.0) return 0.0;
  // Position = p1·√mass + p2. Negative masses map to 0.
  return p1 * std::sqrt(mass) + p2;
}

double Mode0TofToMass(double sampleIndex, double p1, double p2) {
  if (sampleIndex < p2) return 0.0;
  const double c = p1 == 0.0 ? 1e10 : 1.0 / (p1 * p1);
  // The expanded form of ((t − p2)/p1)², the inverse of Mode0MassToTof. Positions before p2 give
  // 0, and a zero p1 uses a fixed factor instead of dividing by zero.
  return c * sampleIndex * sampleIndex - 2.0 * c * p2 * sampleIndex + c * p2 * p2;
}

int64_t SyntheticPeakCentre(const SyntheticSetup& s, int spectrum, int peak) {
  const double mass = SyntheticPeak(peak).mass;
  const double pos = Mode0MassToTof(mass, s.calib[spectrum][0], s.calib[spectrum][1]);
  // Far outside any spectrum; keeps the conversion defined.
  if (!(pos > -1e15 && pos < 1e15)) return -1000000;
  return static_cast<int64_t>(pos + 0.5);
}

float SyntheticPeakAmplitude(int spectrum, int peak, int segment, int64_t fill) {
  // For example, peak 0, fill 9, segment 17 and spectrum 1 give 10 + 3 + 1 + 500 = 514.
  return static_cast<float>(10 * (peak + 1) + 3 * (fill % 8) + (segment % 16) + 500 * spectrum);
}

float SyntheticTofValue(const SyntheticSetup& s, int spectrum, int segment, int sample, int64_t fill) {
  if (sample < 0 || sample >= s.nbrSamples || segment < 0 || segment >= s.nbrSegments || fill < 0) return 0.0f;
  float v = static_cast<float>(sample % 5);
  for (int k = 0; k < s.nbrPeaks; ++k) {
    const int64_t d = std::llabs(static_cast<int64_t>(sample) - SyntheticPeakCentre(s, spectrum, k));
    // Each peak adds a triangle: a sample at distance d from the centre gets (kPeakHalfWidth + 1 −
    // d) times the amplitude, on top of the sample % 5 baseline.
    if (d <= kPeakHalfWidth)
      v += static_cast<float>(kPeakHalfWidth + 1 - d) * SyntheticPeakAmplitude(spectrum, k, segment, fill);
  }
  return v;
}

float SyntheticPeakValue(int spectrum, int peak, int segment, int64_t fill) {
  return kPeakArea * SyntheticPeakAmplitude(spectrum, peak, segment, fill);
}

double SyntheticSumValue(const SyntheticSetup& s, int spectrum, int sample, int64_t fills) {
  double sum = 0.0;
  for (int64_t n = 0; n < fills; ++n) {
    for (int seg = 0; seg < s.nbrSegments; ++seg) sum += SyntheticTofValue(s, spectrum, seg, sample, n);
  }
  return sum;
}

double SyntheticBufTime(int64_t fill, uint64_t startCount) {
  // Each start count owns a kStartTimeSpan-long window, and fill n sits at (n + 1) steps into it.
  // Start count 0 uses the window at 0.
  const double start = startCount > 0 ? static_cast<double>(startCount - 1) * kStartTimeSpan : 0.0;
  return start + static_cast<double>(fill + 1) * kBufTimeStep;
}

uint64_t SyntheticStartOfBufTime(double time) {
  if (!(time > 0.0)) return 0;
  // Recovers the start count from a SyntheticBufTime result while that time stays inside its
  // start's window. Times of zero or less, and NaN, give 0.
  return static_cast<uint64_t>(time / kStartTimeSpan) + 1;
}

float SyntheticEventProfile(const SyntheticSetup& s, int spectrum, double start, double end, int segment,
                            int64_t fill) {
  float sum = 0.0f;
  for (int i = 0; i < s.nbrSamples; ++i) {
    // The bounds are doubles and both ends are included.
    if (start <= i && i <= end) sum += SyntheticTofValue(s, spectrum, segment, i, fill);
  }
  return sum;
}

float SyntheticEventSpectrum(const SyntheticSetup& s, int spectrum, int sample, int64_t fill) {
  float sum = 0.0f;
  for (int seg = 0; seg < s.nbrSegments; ++seg) sum += SyntheticTofValue(s, spectrum, seg, sample, fill);
  return sum;
}

int64_t SyntheticLastFill(int32_t buffer, int64_t fills, int32_t nbrBufs) {
  if (nbrBufs <= 0 || buffer < 0 || buffer >= nbrBufs || fills <= buffer) return -1;
  // The latest fill below `fills` that landed in `buffer`. For example, buffer 2, 13 fills and 5
  // buffers give 2 + (10 / 5)·5 = 12, and 12 % 5 is 2. The result is -1 when that buffer was never
  // filled.
  return buffer + ((fills - 1 - buffer) / nbrBufs) * nbrBufs;
}

int32_t SyntheticBufferOf(int64_t fill, int32_t nbrBufs) {
  return nbrBufs <= 0 ? 0 : static_cast<int32_t>(fill % nbrBufs);
}

int32_t SyntheticWriteOf(int64_t fill, int32_t nbrBufs, int32_t nbrWrites) {
  if (nbrBufs <= 0 || nbrWrites <= 0) return 0;
  // How many full passes over the buffers came before this fill, wrapped at nbrWrites. For
  // example, fill 12 with 5 buffers and 3 writes gives (12 / 5) % 3 = 2.
  return static_cast<int32_t>((fill / nbrBufs) % nbrWrites);
}

}  // namespace sorvik::sim
