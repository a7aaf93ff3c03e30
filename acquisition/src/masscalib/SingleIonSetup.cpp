// Acquisition set-up for a single-ion measurement, by digitiser kind.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "link/Library.h"
#include "masscalib/MassCalibTransfer.h"
#include "parameters/DaqParameters.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// Digitiser kinds (the descriptor's DaqMode) with a single-ion set-up.
enum DaqKind : int32_t {
  kDaq1 = 1,
  kDaq4 = 4,
  kDaq11 = 11,
  kDaq13 = 13,
  kDaq14 = 14,
  kDaq17 = 17,
  kDaq18 = 18,
  kDaq20 = 20,
  kDaq21 = 21,
  kDaq22 = 22,
};

// Below this sample interval (s) kind 20 runs at its fixed ADC option.
constexpr double kFastSampleInterval = 2.2e-10;

// The set-up does not test what the recorder makes of each value.
void Set(const char* name, const char* value) { SetDaqParameter(name, value); }
void SetInt(const char* name, int32_t value) { SetDaqParameterInt(name, value); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string DeviceName(int32_t* status) {
  char name[kParameterReplySize] = {};
  *status = GetDaqParameterStringRef("DaqName", name);
  return name;
}

// The first candidate from v on whose half is at most 2 or that has no
// divisor from 2 up to (not including) its half; above 5 that is a prime,
// so divisors are only tried up to the square root.
int32_t AdcOptionFrom(int32_t v) {
  for (int64_t c = v;; ++c) {
    if (c / 2 <= 2) return static_cast<int32_t>(c);
    bool divisible = false;
    for (int64_t d = 2; d * d <= c; ++d) {
      if (c % d == 0) {
        divisible = true;
        break;
      }
    }
    if (!divisible) return static_cast<int32_t>(c);
  }
}

// Kind 11 in its triggered mode: the calibration points move by the
// digitiser's trigger delay. A calibration that could not be read whole is
// not sent back, so the recorder never receives a made-up one.
void ShiftCalibration(const SharedMemoryDescriptor& snapshot) {
  const int32_t triggerSource = GetDaqParameterInt("TriggerSource");
  const int64_t groupRangeStart = GetDaqParameterInt64("GroupRangeStart");
  if (snapshot.AcquisitionMode != 1 || triggerSource != 0) return;

  const char* readError = "SorvikDll::QxConfigureForSingleIonMeasurement: Error getting mass calibration from Sorvik\n";
  int32_t mode = 0;
  int32_t nbrParams = 0;
  int32_t nbrPoints = 0;
  if (QueryMassCalib(&mode, &nbrParams, nullptr, &nbrPoints, nullptr, nullptr, nullptr, nullptr, 0) !=
      QxValueAdjusted) {
    platform::DebugOutput(readError);
    return;
  }
  const size_t params = static_cast<size_t>(std::max(nbrParams, 1));
  const size_t points = static_cast<size_t>(std::max(nbrPoints, 1));
  std::vector<double> p(params), mass(points), tof(points), weight(points);
  if (QueryMassCalib(&mode, &nbrParams, p.data(), &nbrPoints, mass.data(), tof.data(), weight.data(), nullptr, 0) !=
      QxSuccess) {
    platform::DebugOutput(readError);
    return;
  }
  const double shift = groupRangeStart != 0 ? 22.0 : 18.0;
  for (int32_t k = 0; k < nbrPoints; ++k) tof[k] += shift;
  if (ChangeMassCalib(mode, 0, nullptr, nbrPoints, mass.data(), tof.data(), weight.data(), nullptr, 0) != QxSuccess) {
    platform::DebugOutput(
        "SorvikDll::QxConfigureForSingleIonMeasurement: Error setting mass calibration parameters in Sorvik\n");
  }
}

// Kinds 13 and 14: the USB3 variant reads out while it acquires.
void SetAcquisitionModeByDevice(bool longMessage) {
  int32_t status = QxError;
  const std::string name = DeviceName(&status);
  if (status != QxSuccess) {
    platform::DebugOutput("SorvikDll::QxConfigureForSingleIonMeasurement: failed to read device information\n");
    Set("AcquisitionMode", "1");
    return;
  }
  if (Contains(name, "USB3")) {
    Set("AcquisitionMode", "1");
    return;
  }
  if (longMessage) {
    platform::DebugOutput(
        "SorvikDll::QxConfigureForSingleIonMeasurement: ADQ1600 is not a USB3 device, using sequential "
        "acquisition/readout mode (" +
        name + ")\n");
  } else {
    platform::DebugOutput(
        "SorvikDll::QxConfigureForSingleIonMeasurement: ADQ1600 is not a USB3 device, using sequential "
        "acquisition/readout mode\n");
  }
  Set("AcquisitionMode", "0");
}

void SetAdcOption(const SharedMemoryDescriptor& snapshot) {
  if (static_cast<double>(snapshot.SampleInterval) <= kFastSampleInterval) {
    SetInt("AdcOption1", 640);
    return;
  }
  int32_t status = QxError;
  const double base = Contains(DeviceName(&status), "USB2") ? 1e8 : 1e7;
  SetInt("AdcOption1", AdcOptionFrom(static_cast<int32_t>(base / snapshot.TofPeriod)));
}

}  // namespace

int32_t ConfigureForSingleIonMeasurement(int32_t* nbrBits, bool* negativeSignal) {
  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kRefuseWhileActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  if (nbrBits == nullptr || negativeSignal == nullptr) return QxError;

  DescriptorSnapshot snapshot;
  snapshot.Refresh();
  const SharedMemoryDescriptor& d = snapshot.get();
  // Kind 20 divides by the sample count and, when sampling slowly, by the
  // period; without them there is nothing to set up from.
  if (d.DaqMode == kDaq20 &&
      (d.NbrSamples == 0 || (static_cast<double>(d.SampleInterval) > kFastSampleInterval && d.TofPeriod == 0))) {
    platform::DebugOutput("SorvikDll::QxConfigureForSingleIonMeasurement: NbrSamples or TofPeriod is 0\n");
    return QxError;
  }

  Set("NbrWaveforms", "1");
  Set("NbrSegments", "1");
  Set("NbrBlocks", "1");
  Set("NbrMemories", "1");
  SetInt("NbrBufs", 200);
  Set("NbrCubes", "1");
  Set("NbrWrites", "500");
  Set("NbrRuns", "1");

  int32_t bits = 0;
  bool negative = false;
  int32_t bufs = 200;
  switch (d.DaqMode) {
    case kDaq1:
      bits = 8;
      Set("UseMaxBlockFreq", "false");
      Set("BlockPeriod", "10000000");
      break;
    case kDaq4:
      bits = 16;
      Set("UseMaxBlockFreq", "false");
      Set("BlockPeriod", "2500000");
      break;
    case kDaq11:
      bits = 14;
      negative = true;
      ShiftCalibration(d);
      Set("AcquisitionMode", "0");
      break;
    case kDaq13:
    case kDaq14:
      bits = 14;
      negative = true;
      SetAcquisitionModeByDevice(d.DaqMode == kDaq13);
      break;
    case kDaq17:
      bits = 10;
      bufs = 100;
      break;
    case kDaq18:
      bits = 10;
      negative = true;
      bufs = 100;
      Set("UseMaxBlockFreq", "false");
      Set("BlockPeriod", "10000000");
      break;
    case kDaq20:
      bits = 16;
      negative = !GetDaqParameterBool("SignalPositive");
      bufs = std::max(2, 32000000 / d.NbrSamples);
      Set("BlockPulseOut", "false");
      Set("ExternalBlockTrigger", "false");
      SetAdcOption(d);
      break;
    case kDaq21:
      bits = 16;
      negative = true;
      bufs = 50;
      Set("AcquisitionMode", "0");
      Set("AdcOption1", "199");
      Set("ProcessingLevel", "4");
      break;
    case kDaq22:
      bits = 16;
      bufs = 50;
      Set("AcquisitionMode", "0");
      Set("UseMaxBlockFreq", "false");
      Set("BlockPeriod", "10000000");
      break;
    default:
      platform::DebugOutput("SorvikDll::QxConfigureForSingleIonMeasurement: Unsupported DAQ device\n");
      return QxError;
  }

  Set("DioStartEnable", "false");
  Set("AutoSaveCh1", "false");
  Set("AutoSaveCh2", "false");
  Set("AutoSaveCombined", "false");
  Set("AutoSavePeaks", "false");
  Set("Ch1ThresholdEnable", "false");
  Set("Ch2ThresholdEnable", "false");
  Set("MassTableName", "none");
  SetInt("NbrBufs", bufs);
  *nbrBits = bits;
  *negativeSignal = negative;
  return QxSuccess;
}

}  // namespace sorvik::acquisition

QX_EXPORT int32_t _QxConfigureForSingleIonMeasurement(int32_t* nbrBits, bool* negativeSignal) {
  return sorvik::platform::GuardedExport("_QxConfigureForSingleIonMeasurement", int32_t{QxError}, [&] {
    return sorvik::acquisition::ConfigureForSingleIonMeasurement(nbrBits, negativeSignal);
  });
}
