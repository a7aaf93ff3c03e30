// The spectrum readers: sum, time-of-flight and stick spectra, copied under
// the spectrum lock.
#include <cstring>
#include <mutex>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "readers/CallerDimensions.h"
#include "readers/LiveReaders.h"
#include "readers/PeakTable.h"
#include "readers/ReaderCall.h"

namespace sorvik::acquisition {
namespace {

// Shared by the time-of-flight and stick readers; the sum reader logs its own text.
constexpr const char* kTextLevel = "spectrum not available (processing level)";

// acc = acc * factor + term in 32-bit signed arithmetic; false on overflow.
bool Step(int32_t* acc, int32_t factor, int32_t term) {
  // Example: acc 7, factor 3, term 2 gives 23. When either step overflows the result is false and
  // acc must not be used.
  int32_t product = 0;
  return !__builtin_mul_overflow(*acc, factor, &product) && !__builtin_add_overflow(product, term, acc);
}

// out[i] = factor * row[i] + 0.0f: the range sum of one segment (the sum
// starts at +0, which turns a product of -0 into +0), in one pass that
// costs about what a plain copy costs. A lane rounds exactly as the scalar
// step does; the compiler leaves the plain loop scalar at this
// optimisation level, and wide lanes pay only where the processor has them.
// REQUIRES: row and out do not overlap.
__attribute__((target_clones("avx512f", "avx2", "default"))) void ScaleRow(const float* row, int64_t n, float factor,
                                                                           float* out) {
  using Lanes = float __attribute__((vector_size(64)));
  // 64-byte vectors hold 16 floats: for n = 100 the loop below runs 6 times over 96 samples and
  // the scalar tail does the last 4.
  constexpr int64_t kLanes = sizeof(Lanes) / sizeof(float);
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Lanes v;
    // Copying in and out with memcpy lets row and out sit at any alignment.
    std::memcpy(&v, row + i, sizeof v);
    v = factor * v + 0.0f;
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i < n; ++i) out[i] = factor * row[i] + 0.0f;
}

// A count below 1 is refused because its reciprocal becomes the normalisation factor.
std::optional<int32_t> UsableCount(bool ok, int32_t count) {
  if (!ok || count < 1) return std::nullopt;
  return count;
}

}  // namespace

// Example with every count 1 except NbrCubes 2 and NbrBufs 3, and iWrite 1, iCube 0, iBuf 1, all
// other indices 0: 1×2+0 = 2, 2×3+1 = 7, the steps of count 1 keep 7, and the last step adds 1 for
// 8. Any overflow gives no count.
std::optional<int32_t> SumSpectrumCount(const SharedMemoryDescriptor& d) {
  // Loops nest waveform, segment, block, memory, buffer, cube, write
  // (innermost first): the indices read as one mixed-radix number.
  int32_t count = d.iWrite;
  const bool ok = Step(&count, d.NbrCubes, static_cast<int32_t>(d.iCube)) && Step(&count, d.NbrBufs, d.iBuf) &&
                  Step(&count, d.NbrMemories, d.iMemory) && Step(&count, d.NbrBlocks, d.iBlock) &&
                  Step(&count, d.NbrSegments, d.iSegment) && Step(&count, d.NbrWaveforms, d.iWaveform) &&
                  Step(&count, 1, 1);
  return UsableCount(ok, count);
}

// For the buffer being written, progress is counted from iCube; for any other buffer it is the
// full NbrCubes × NbrMemories × NbrBlocks × NbrWaveforms. With 1, 2, 3 and 4, another buffer gives
// 24, and the current one at indices 0, 1, 2, 3 gives ((0×2+1)×3+2)×4+3+1 = 24 as well.
std::optional<int32_t> TofSpectrumCount(const SharedMemoryDescriptor& d, int32_t bufIndex) {
  int32_t count = 0;
  bool ok = false;
  if (bufIndex == d.iBuf) {
    count = static_cast<int32_t>(d.iCube);
    ok = Step(&count, d.NbrMemories, d.iMemory) && Step(&count, d.NbrBlocks, d.iBlock) &&
         Step(&count, d.NbrWaveforms, d.iWaveform) && Step(&count, 1, 1);
  } else {
    count = d.NbrCubes;
    ok = Step(&count, d.NbrMemories, 0) && Step(&count, d.NbrBlocks, 0) && Step(&count, d.NbrWaveforms, 0);
  }
  return UsableCount(ok, count);
}

// Checks the array and the level before the lock. Under the lock it refreshes the descriptor,
// bounds the copy and copies NbrSamples doubles. Scaling happens after the lock ends.
int32_t GetSumSpectrum(Spectrum which, double* spectrum, bool normalize) {
  const bool first = which == Spectrum::kFirst;
  ReaderCall call(first ? "QxGetSumSpectrumFromShMem" : "QxGetSumSpectrumFromShMem2");
  if (spectrum == nullptr) return call.Fail(QxError, kTextNullArray);
  int32_t status = call.Begin();
  if (status != QxSuccess) return status;
  if (call.descriptor().ProcessingLevel < 2) {
    return call.Fail(QxNoData, "sum spectrum not available (processing level)");
  }

  const int slot = first ? kSlotSumSpectrum : kSlotSumSpectrum2;
  double factor = 1.0;
  status = call.UnderSpectrumLock([&](const UpdateThread::BufferUse& use) {
    // Refreshed under the lock, so the NbrSamples used for the bound, the copy and the later
    // scaling is read while the buffers are held mapped.
    call.RefreshDescriptor();
    const SharedMemoryDescriptor& d = call.descriptor();
    const double* view = first ? use.views().SumSpectrumView : use.views().SumSpectrum2View;
    if (view == nullptr) return call.Fail(QxError, kTextNoView);
    if (!FitsView(0, d.NbrSamples, sizeof(double), use.SlotBytes(slot))) return call.Fail(QxError, kTextBeyondView);
    if (!CallerArrayHolds(d, [](const ArrayDimensions& a) { return a.samples; })) {
      return call.Fail(QxError, kTextCallerDimensions);
    }
    if (normalize) {
      // Worked out before the copy, so an unusable count leaves the
      // caller's array as it was.
      const std::optional<int32_t> count = SumSpectrumCount(d);
      if (!count) return call.Fail(QxError, kTextBadCount);
      factor = 1.0 / static_cast<double>(*count);
    }
    std::memcpy(spectrum, view, sizeof(double) * static_cast<size_t>(d.NbrSamples));
    return int32_t{QxSuccess};
  });
  // Example: a count of 8 gives factor 0.125. n is the NbrSamples refreshed inside the lock, as
  // nothing refreshes the descriptor after it, so exactly the copied values are scaled.
  if (status != QxSuccess || !normalize) return status;
  // Outside the lock: the copy is the caller's now.
  const int32_t n = call.descriptor().NbrSamples;
  for (int32_t i = 0; i < n; ++i) spectrum[i] *= factor;
  return QxSuccess;
}

// Whole mode (first spectrum only, both segment indices -1) copies all NbrSegments rows of the
// buffer unscaled and ignores normalize. Otherwise segments segStart..segEnd are summed into one
// row of NbrSamples floats, scaled when normalize is set.
int32_t GetTofSpectrum(Spectrum which, float* spectrum, int32_t segStart, int32_t segEnd, int32_t bufIndex,
                       bool normalize) {
  const bool first = which == Spectrum::kFirst;
  ReaderCall call(first ? "QxGetTofSpectrumFromShMem" : "QxGetTofSpectrumFromShMem2");
  if (spectrum == nullptr) return call.Fail(QxError, kTextNullArray);
  const int32_t begun = call.Begin();
  if (begun != QxSuccess) return begun;
  // Begin()'s snapshot, never refreshed in this reader, so the checks before the lock and the
  // bounds inside it use the same values.
  const SharedMemoryDescriptor& d = call.descriptor();

  // For the second spectrum a segStart of -1 falls to the range check below and returns
  // QxOutOfBounds.
  const bool whole = first && segStart == -1;
  if (whole) {
    if (segEnd != -1) return call.Fail(QxOutOfBounds, kTextSegmentIndex);
  } else {
    if (segStart < 0 || segStart >= d.NbrSegments) return call.Fail(QxOutOfBounds, kTextSegmentIndex);
    if (segEnd < segStart || segEnd >= d.NbrSegments) return call.Fail(QxOutOfBounds, kTextSegmentEndIndex);
  }
  if (bufIndex < 0 || bufIndex >= d.NbrBufs) return call.Fail(QxOutOfBounds, kTextBufIndex);
  if (d.ProcessingLevel < 4) return call.Fail(QxNoData, kTextLevel);

  float factor = 1.0f;
  if (!whole && normalize) {
    const std::optional<int32_t> count = TofSpectrumCount(d, bufIndex);
    if (!count) return call.Fail(QxError, kTextBadCount);
    // Example: a count of 24 over segments 2 to 5 gives 1 / 24 / 4 = 1/96.
    factor = static_cast<float>(1.0 / static_cast<double>(*count) / static_cast<double>(segEnd - segStart + 1));
  }

  return call.UnderSpectrumLock([&](const UpdateThread::BufferUse& use) {
    const ShMemArray* array = use.TofArray(first ? 0 : 1);
    // The view array has one entry per index mapping; a buffer beyond it
    // has no view, whatever NbrBufs says.
    const float* view = array != nullptr ? array->View(static_cast<size_t>(bufIndex)) : nullptr;
    if (view == nullptr) return call.Fail(QxError, kTextNoView);
    const size_t bytes = array->ViewBytes(static_cast<size_t>(bufIndex));
    const int64_t n = d.NbrSamples;
    int64_t elements = 0;
    // Rows count from 0, so segEnd + 1 rows must fit: NbrSamples 1000 and segEnd 3 need 4000
    // floats in the view.
    const int64_t rows = whole ? d.NbrSegments : static_cast<int64_t>(segEnd) + 1;
    if (!MulAdd(rows, n, 0, &elements) || !FitsView(0, elements, sizeof(float), bytes)) {
      return call.Fail(QxError, kTextBeyondView);
    }
    if (!CallerArrayHolds(d,
                          [whole](const ArrayDimensions& a) { return whole ? a.segments * a.samples : a.samples; })) {
      return call.Fail(QxError, kTextCallerDimensions);
    }
    if (whole) {
      std::memcpy(spectrum, view, sizeof(float) * static_cast<size_t>(elements));
      return int32_t{QxSuccess};
    }
    // Every client's copies queue on this lock: one segment, as the
    // clients' push threads ask for, is read in one pass.
    if (segStart == segEnd) {
      ScaleRow(view + static_cast<int64_t>(segStart) * n, n, factor, spectrum);
      return int32_t{QxSuccess};
    }
    // Segment by segment, so each row is read in order; every sample still
    // sums its segments from the first to the last.
    for (int64_t i = 0; i < n; ++i) spectrum[i] = 0.0f;
    for (int64_t s = segStart; s <= segEnd; ++s) {
      const float* row = view + s * n;
      // The factor scales each row before it is added, so factor 0.5 and values 3 and 5 give 1.5 +
      // 2.5 = 4.
      for (int64_t i = 0; i < n; ++i) spectrum[i] = factor * row[i] + spectrum[i];
    }
    return int32_t{QxSuccess};
  });
}

// Sums the peak rows of segments segStart..segEnd of buffer bufIndex into sticks, unscaled, under
// the spectrum lock. When masses is given, it is then filled from the peak table after the lock.
int32_t GetStickSpectrum(Spectrum which, float* sticks, float* masses, int32_t segStart, int32_t segEnd,
                         int32_t bufIndex) {
  const bool first = which == Spectrum::kFirst;
  ReaderCall call(first ? "QxGetStickSpectrumFromShMem" : "QxGetStickSpectrumFromShMem2");
  if (sticks == nullptr) return call.Fail(QxError, kTextNullArray);
  int32_t status = call.Begin();
  if (status != QxSuccess) return status;
  const SharedMemoryDescriptor& d = call.descriptor();

  if (segStart < 0 || segStart >= d.NbrSegments) return call.Fail(QxOutOfBounds, kTextSegmentIndex);
  if (segEnd < 0 || segEnd >= d.NbrSegments || segEnd < segStart) {
    return call.Fail(QxOutOfBounds, kTextSegmentEndIndex);
  }
  if (bufIndex < 0 || bufIndex >= d.NbrBufs) return call.Fail(QxOutOfBounds, kTextBufIndex);
  if (d.ProcessingLevel < 3) return call.Fail(QxNoData, kTextLevel);

  // NbrPeaks from Begin()'s snapshot sizes both sticks and masses.
  const int64_t peaks = d.NbrPeaks;
  status = call.UnderSpectrumLock([&](const UpdateThread::BufferUse& use) {
    // With no peaks nothing is copied and sticks is left as it was.
    if (peaks == 0) return int32_t{QxSuccess};
    const float* view = first ? use.views().PeakDataView : use.views().PeakData2View;
    if (view == nullptr) return call.Fail(QxError, kTextNoView);
    const int slot = first ? kSlotPeakData : kSlotPeakData2;
    int64_t firstRow = 0;
    int64_t end = 0;
    // Rows run buffer by buffer, then segment by segment. With NbrSegments 10, bufIndex 2,
    // segStart 3, segEnd 4 and 50 peaks, firstRow is 23 and end is 25 × 50 = 1250 floats.
    if (!MulAdd(bufIndex, d.NbrSegments, segStart, &firstRow) ||
        !MulAdd(firstRow + (segEnd - segStart) + 1, peaks, 0, &end) ||
        !FitsView(0, end, sizeof(float), use.SlotBytes(slot))) {
      return call.Fail(QxError, kTextBeyondView);
    }
    // Covers masses too: both hold NbrPeaks values.
    if (!CallerArrayHolds(d, [](const ArrayDimensions& a) { return a.peaks; })) {
      return call.Fail(QxError, kTextCallerDimensions);
    }
    for (int64_t j = 0; j < peaks; ++j) sticks[j] = 0.0f;
    for (int64_t row = firstRow; row <= firstRow + (segEnd - segStart); ++row) {
      const float* values = view + row * peaks;
      for (int64_t j = 0; j < peaks; ++j) sticks[j] += values[j];
    }
    return int32_t{QxSuccess};
  });
  if (status != QxSuccess || masses == nullptr) return status;

  bool ok = false;
  {
    // The block ends the PeakTableUse before the log line and the return.
    PeakTableUse use;
    if (const PeakParameter* table = use.Entries(0, peaks)) {
      for (int64_t j = 0; j < peaks; ++j) masses[j] = table[j].mass;
      ok = true;
    }
  }
  if (!ok) {
    // Logged directly, not through Fail(), so the line has no "SorvikDll::<name>:" prefix; the
    // text carries its own newline.
    platform::DebugOutput(kTextPeakTable);
    return QxError;
  }
  return QxSuccess;
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// Each pair of exports differs only in the Spectrum it passes, kFirst or kSecond.
QX_EXPORT int32_t _QxGetSumSpectrumFromShMem(double* spectrum, bool normalize) {
  return GuardedExport("_QxGetSumSpectrumFromShMem", int32_t{QxError},
                       [&] { return acq::GetSumSpectrum(acq::Spectrum::kFirst, spectrum, normalize); });
}

QX_EXPORT int32_t _QxGetSumSpectrumFromShMem2(double* spectrum, bool normalize) {
  return GuardedExport("_QxGetSumSpectrumFromShMem2", int32_t{QxError},
                       [&] { return acq::GetSumSpectrum(acq::Spectrum::kSecond, spectrum, normalize); });
}

QX_EXPORT int32_t _QxGetTofSpectrumFromShMem(float* spectrum, int32_t segStartIndex, int32_t segEndIndex,
                                             int32_t bufIndex, bool normalize) {
  return GuardedExport("_QxGetTofSpectrumFromShMem", int32_t{QxError}, [&] {
    return acq::GetTofSpectrum(acq::Spectrum::kFirst, spectrum, segStartIndex, segEndIndex, bufIndex, normalize);
  });
}

QX_EXPORT int32_t _QxGetTofSpectrumFromShMem2(float* spectrum, int32_t segStartIndex, int32_t segEndIndex,
                                              int32_t bufIndex, bool normalize) {
  return GuardedExport("_QxGetTofSpectrumFromShMem2", int32_t{QxError}, [&] {
    return acq::GetTofSpectrum(acq::Spectrum::kSecond, spectrum, segStartIndex, segEndIndex, bufIndex, normalize);
  });
}

QX_EXPORT int32_t _QxGetStickSpectrumFromShMem(float* sticks, float* masses, int32_t segStartIndex, int32_t segEndIndex,
                                               int32_t bufIndex) {
  return GuardedExport("_QxGetStickSpectrumFromShMem", int32_t{QxError}, [&] {
    return acq::GetStickSpectrum(acq::Spectrum::kFirst, sticks, masses, segStartIndex, segEndIndex, bufIndex);
  });
}

QX_EXPORT int32_t _QxGetStickSpectrumFromShMem2(float* sticks, float* masses, int32_t segStartIndex,
                                                int32_t segEndIndex, int32_t bufIndex) {
  return GuardedExport("_QxGetStickSpectrumFromShMem2", int32_t{QxError}, [&] {
    return acq::GetStickSpectrum(acq::Spectrum::kSecond, sticks, masses, segStartIndex, segEndIndex, bufIndex);
  });
}
