// The x axis that belongs to a spectrum, from the descriptor's dimensions
// and mass calibrations (converted by QxToolDll).
#include <cmath>
#include <cstring>

#include "QxRetVal.h"
#include "QxToolDll.h"
#include "SorvikDll.h"
#include "link/Library.h"
#include "platform/ExportGuard.h"
#include "readers/CallerDimensions.h"
#include "readers/LiveReaders.h"

namespace sorvik::acquisition {
namespace {

// Room for the label including its NUL, as callers pass 64 bytes.
constexpr size_t kUnitLabelBound = 63;

}  // namespace

// Types 1 and 2 share their labels with -1 and -2; every value other than -2, -1, 0, 1, 2 and 3
// yields null, which GetSpecXaxis returns as QxOutOfBounds.
const char* SpecAxisUnit(int32_t axisType) {
  switch (axisType) {
    case 0:
      return "sample index";
    case 1:
    case -1:
      return "m/q (Th)";
    case 2:
    case -2:
      return "TOF (\xB5s)";
    case 3:
      return "frequency (kHz)";
    default:
      return nullptr;
  }
}

// Checks run in the order arguments, recorder, acquisition, snapshot, caller dimensions, and each
// refusal returns without a log line. On success NbrSamples entries of axis are written; negative
// types read the second calibration (p2 and MassCalibMode2).
int32_t GetSpecXaxis(double* axis, int32_t axisType, char* unitLabel, double maxMass) {
  if (axis == nullptr) return QxError;
  const char* unit = SpecAxisUnit(axisType);
  if (unit == nullptr) return QxOutOfBounds;
  UpdateThread* context = EnsureInitialized();
  if (context == nullptr || !context->CheckRecorderPresent()) return QxRecorderNotRunning;
  if (!AcquisitionRunning()) return QxAcquisitionInactive;
  DescriptorSnapshot snapshot;
  if (snapshot.Refresh() != QxSuccess) return QxError;
  const SharedMemoryDescriptor& d = snapshot.get();
  const int32_t n = d.NbrSamples;
  // Silent like the rest of this export's refusals.
  if (!CallerArrayHolds(d, [](const ArrayDimensions& a) { return a.samples; })) return QxError;

  // The conversions take a writable parameter array.
  double params[16];
  std::memcpy(params, axisType < 0 ? d.p2 : d.p, sizeof params);
  const int mode = axisType < 0 ? d.MassCalibMode2 : d.MassCalibMode;

  switch (axisType) {
    case 0:
      for (int32_t i = 0; i < n; ++i) axis[i] = i;
      break;
    case 1:
    case -1:
      for (int32_t i = 0; i < n; ++i) {
        const double mass = _QxTof2Mass(i, mode, params);
        // A maxMass of 0 turns the clipping off; with maxMass 500, a computed 612.3 is written as
        // 500.
        axis[i] = maxMass != 0.0 && mass > maxMass ? maxMass : mass;
      }
      break;
    case 2:
    case -2: {
      // t0 is the sample position of mass 0 under the calibration, so each entry is the distance
      // from it times SampleInterval × 1e6: with t0 = 10.5 and SampleInterval 1e-9, sample 20
      // gives 9.5 × 0.001 = 0.0095.
      const double t0 = _QxMass2Tof(0.0, mode, params);
      const double microseconds = static_cast<double>(d.SampleInterval) * 1e6;
      for (int32_t i = 0; i < n; ++i) axis[i] = (i - t0) * microseconds;
      break;
    }
    case 3: {
      // NbrSamples - 1 as 32-bit arithmetic would have it, without overflow.
      const int64_t intervals = static_cast<int64_t>(n) - 1;
      const double span = static_cast<double>(intervals) * 2.0 * static_cast<double>(d.SampleInterval);
      if (n > 0 && (span == 0.0 || !std::isfinite(span))) return QxError;
      // For n = 1001 and SampleInterval 1e-9, span = 1000 × 2 × 1e-9 = 2e-6 and step = 0.001 /
      // 2e-6 = 500, so axis[i] = 500 i. One sample gives span 0 and QxError; n of 0 writes nothing
      // and succeeds.
      const double step = 0.001 / span;
      for (int32_t i = 0; i < n; ++i) axis[i] = i * step;
      break;
    }
  }

  if (unitLabel != nullptr) {
    // At most 62 characters plus the terminator are written; every label here is shorter and is
    // copied whole.
    const size_t length = strnlen(unit, kUnitLabelBound - 1);
    std::memcpy(unitLabel, unit, length);
    unitLabel[length] = '\0';
  }
  return QxSuccess;
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

QX_EXPORT int32_t _QxGetSpecXaxisFromShMem(double* axis, int32_t axisType, char* unitLabel, double maxMass) {
  return GuardedExport("_QxGetSpecXaxisFromShMem", int32_t{QxError},
                       [&] { return acq::GetSpecXaxis(axis, axisType, unitLabel, maxMass); });
}
