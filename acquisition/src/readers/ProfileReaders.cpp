// The readers that copy without the spectrum lock: segment profiles and
// buffer times (the buffers held mapped alone), and peak-table records.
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

// The profile reader for both spectra. The spectrum choice selects the log name, the peak-data
// view and the slot used for bounds.
int32_t GetSegmentProfile(Spectrum which, float* profile, int32_t peakIndex, int32_t bufIndex) {
  const bool first = which == Spectrum::kFirst;
  ReaderCall call(first ? "QxGetSegmentProfileFromShMem" : "QxGetSegmentProfileFromShMem2");
  // A null array is refused before Begin, so nothing is mapped or read.
  if (profile == nullptr) return call.Fail(QxError, kTextNullArray);
  const int32_t status = call.Begin();
  if (status != QxSuccess) return status;
  const SharedMemoryDescriptor& d = call.descriptor();

  // The checks run in order: processing level, then second TOF, then indices. So a missing profile
  // reports QxNoData even for a bad index.
  if (d.ProcessingLevel < 3) return call.Fail(QxNoData, "profile not available (processing level)");
  if (!first && d.SecondTof == 0) return call.Fail(QxNoData, "profile not available (no second TOF)");
  // -1 is the only negative index accepted; it asks for the whole segments-by-peaks block.
  if (peakIndex < -1 || peakIndex >= d.NbrPeaks) return call.Fail(QxOutOfBounds, kTextPeakIndex);
  if (bufIndex < 0 || bufIndex >= d.NbrBufs) return call.Fail(QxOutOfBounds, kTextBufIndex);

  return call.WithBuffers([&](const UpdateThread::BufferUse& use) {
    const int64_t segments = d.NbrSegments;
    const int64_t peaks = d.NbrPeaks;
    int64_t count = segments;
    // For -1, count is S*P. An overflow of that product is refused as a read beyond the view.
    if (peakIndex == -1 && !MulAdd(segments, peaks, 0, &count)) return call.Fail(QxError, kTextBeyondView);
    // An empty copy succeeds before any view is looked at, so a null view goes unnoticed when
    // there is nothing to copy.
    if (count == 0) return int32_t{QxSuccess};
    const float* view = first ? use.views().PeakDataView : use.views().PeakData2View;
    if (view == nullptr) return call.Fail(QxError, kTextNoView);
    const size_t bytes = use.SlotBytes(first ? kSlotPeakData : kSlotPeakData2);

    int64_t block = 0;  // first element of the buffer's block
    // block = bufIndex*S*P floats. For example, bufIndex 2, S 10, P 5 gives 100, and FitsView then
    // requires floats [100, 150) inside the slot. The whole block is checked even when one peak is
    // read.
    if (!MulAdd(bufIndex, segments, 0, &block) || !MulAdd(block, peaks, 0, &block) ||
        !FitsView(block, segments * peaks, sizeof(float), bytes)) {
      return call.Fail(QxError, kTextBeyondView);
    }
    const bool everyPeak = peakIndex == -1;
    // For -1 the caller's array must hold S*P floats, otherwise S floats.
    if (!CallerArrayHolds(
            d, [everyPeak](const ArrayDimensions& a) { return everyPeak ? a.segments * a.peaks : a.segments; })) {
      return call.Fail(QxError, kTextCallerDimensions);
    }
    if (peakIndex == -1) {
      // The -1 layout is copied as stored: segment-major, P floats per segment.
      std::memcpy(profile, view + block, sizeof(float) * static_cast<size_t>(count));
    } else {
      // Segment s of the peak sits at block + s*P + peakIndex. For example, s 3, P 5, peak 1 gives
      // block + 16.
      for (int64_t s = 0; s < segments; ++s) profile[s] = view[block + s * peaks + peakIndex];
    }
    return int32_t{QxSuccess};
  });
}

int32_t GetBufTime(double* bufTime, int32_t bufIndex, int32_t writeIndex) {
  ReaderCall call("QxGetBufTimeFromShMem");
  if (bufTime == nullptr) return call.Fail(QxError, "BufTime is NULL");
  const int32_t status = call.Begin();
  if (status != QxSuccess) return status;
  const SharedMemoryDescriptor& d = call.descriptor();

  // Only level 0 is refused; any higher level has buffer times.
  if (d.ProcessingLevel == 0) return call.Fail(QxNoData, "timestamps not available (processing level)");
  if (bufIndex < 0 || bufIndex >= d.NbrBufs) return call.Fail(QxOutOfBounds, kTextBufIndex);
  // writeIndex picks the row of NbrBufs times, so both indices are bounded by the snapshot.
  if (writeIndex < 0 || writeIndex >= d.NbrWrites) return call.Fail(QxOutOfBounds, kTextWriteIndex);

  return call.WithBuffers([&](const UpdateThread::BufferUse& use) {
    const double* view = use.views().BufTimesView;
    if (view == nullptr) return call.Fail(QxError, kTextNoView);
    int64_t index = 0;
    // index = writeIndex*NbrBufs + bufIndex. For example, writeIndex 2, NbrBufs 4, bufIndex 1
    // gives 9.
    if (!MulAdd(writeIndex, d.NbrBufs, bufIndex, &index) ||
        !FitsView(index, 1, sizeof(double), use.SlotBytes(kSlotBufTimes))) {
      return call.Fail(QxError, kTextBeyondView);
    }
    *bufTime = view[index];
    return int32_t{QxSuccess};
  });
}

// Works without ReaderCall or mapped buffers. It logs only a failed peak-table read, and uses a
// fresh descriptor copy for the bound.
int32_t GetPeakParameters(PeakParameter* peak, int32_t peakIndex) {
  UpdateThread* context = EnsureInitialized();
  if (context == nullptr || !context->CheckRecorderPresent()) return QxRecorderNotRunning;
  // A copy that fails leaves NbrPeaks 0, which refuses every index.
  SharedMemoryDescriptor d{};
  context->GetDescriptor(&d);
  // The null check comes after the presence check, so a null `peak` still reports
  // QxRecorderNotRunning when no recorder runs.
  if (peak == nullptr) return QxError;
  if (peakIndex < 0 || peakIndex >= d.NbrPeaks) return QxOutOfBounds;

  bool ok = false;
  {
    // The scope ends the use, which unmaps the table and releases the mutex before logging and
    // returning.
    PeakTableUse use;
    if (const PeakParameter* table = use.Entries(peakIndex, 1)) {
      std::memcpy(peak, table + peakIndex, sizeof(PeakParameter));
      ok = true;
    }
  }
  if (!ok) {
    // The log line goes out without the reader's prefix.
    platform::DebugOutput(kTextPeakTable);
    return QxError;
  }
  return QxSuccess;
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// The first and second variants differ only in the Spectrum value they pass.
QX_EXPORT int32_t _QxGetSegmentProfileFromShMem(float* profile, int32_t peakIndex, int32_t bufIndex) {
  return GuardedExport("_QxGetSegmentProfileFromShMem", int32_t{QxError},
                       [&] { return acq::GetSegmentProfile(acq::Spectrum::kFirst, profile, peakIndex, bufIndex); });
}

QX_EXPORT int32_t _QxGetSegmentProfileFromShMem2(float* profile, int32_t peakIndex, int32_t bufIndex) {
  return GuardedExport("_QxGetSegmentProfileFromShMem2", int32_t{QxError},
                       [&] { return acq::GetSegmentProfile(acq::Spectrum::kSecond, profile, peakIndex, bufIndex); });
}

// Exports hand their arguments unchanged to the readers above, with QxError given to GuardedExport
// as the fallback.
QX_EXPORT int32_t _QxGetBufTimeFromShMem(double* bufTime, int32_t bufIndex, int32_t writeIndex) {
  return GuardedExport("_QxGetBufTimeFromShMem", int32_t{QxError},
                       [&] { return acq::GetBufTime(bufTime, bufIndex, writeIndex); });
}

QX_EXPORT int32_t _QxGetPeakParameters(PeakParameter* peak, int32_t peakIndex) {
  return GuardedExport("_QxGetPeakParameters", int32_t{QxError},
                       [&] { return acq::GetPeakParameters(peak, peakIndex); });
}
