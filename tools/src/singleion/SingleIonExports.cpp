// The single-ion exports, over the one processor of the process.
#include <memory>

#include "QxSingleIon.h"
#include "platform/ExportGuard.h"
#include "singleion/SingleIon.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::CSingleIon;
using sorvik::tools::HistogramKind;
using sorvik::tools::HistogramOutput;

namespace {

// Lives from _QxSiInitializeHistograms to _QxSiCleanup. Unguarded: callers
// serialise the single-ion calls.
std::unique_ptr<CSingleIon>& SingleIonProcessor() {
  // A function-local static, so every export reaches the same processor; it is set only by
  // _QxSiInitializeHistograms and cleared only by _QxSiCleanup.
  static std::unique_ptr<CSingleIon> processor;
  return processor;
}

// Shared by the area and amplitude exports. It checks the two conditions CSingleIon::GetHistogram
// relies on, an existing processor and a non-null nbrBins, and returns QxError for either failure.
QxRetVal GetHistogram(int index, HistogramKind kind, const HistogramOutput& out) {
  const std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
  if (processor == nullptr || out.nbrBins == nullptr) {
    return QxError;
  }
  return processor->GetHistogram(index, kind, out);
}

// Same checks for the summed reads; the mass and rate windows are passed on unchanged, with every
// bound exclusive.
QxRetVal GetSumHistogram(int specType, HistogramKind kind, const HistogramOutput& out, double loMass, double hiMass,
                         double loRate, double hiRate) {
  const std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
  if (processor == nullptr || out.nbrBins == nullptr) {
    return QxError;
  }
  return processor->GetSumHistogram(specType, kind, out, loMass, hiMass, loRate, hiRate);
}

}  // namespace

QX_EXPORT QxRetVal _QxSiInitializeHistograms(int nbrHistograms, double* loMass, double* hiMass, int* specType) {
  return GuardedExport("_QxSiInitializeHistograms", QxError, [&] {
    std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
    // A second initialisation while a processor exists is refused rather than replacing it, so the
    // histograms already gathered survive; _QxSiCleanup must come first to start over.
    if (processor != nullptr || loMass == nullptr || hiMass == nullptr) {
      return QxError;
    }
    // One negative type rejects the whole table here, although the constructor would only skip
    // such entries; a null specType skips this loop and makes every entry type 0.
    for (int i = 0; specType != nullptr && i < nbrHistograms; ++i) {
      if (specType[i] < 0) {
        return QxError;
      }
    }
    // The processor is stored only after every check has passed; if construction throws, the
    // pointer stays null.
    processor = std::make_unique<CSingleIon>(nbrHistograms, loMass, hiMass, specType);
    return QxSuccess;
  });
}

QX_EXPORT QxRetVal _QxSiSetProcessingOptions(const char* option, double value, int specType) {
  return GuardedExport("_QxSiSetProcessingOptions", QxError, [&] {
    const std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
    if (processor == nullptr || option == nullptr) {
      return QxError;
    }
    // -1 means every type, and anything lower is an out-of-range type rather than a bad value,
    // hence QxOutOfBounds.
    if (specType < -1) {
      return QxOutOfBounds;
    }
    // The bool carries no cause, so every rejection, including a type without options, becomes
    // QxInvalidValue; the class's diagnostic line names the cause.
    return processor->SetProcessingOption(option, value, specType) ? QxSuccess : QxInvalidValue;
  });
}

QX_EXPORT QxRetVal _QxSiProcessSpectrum(float* spectrum, int nbrSamples, int specType, float* baselineFound,
                                        float* thresholdFound) {
  return GuardedExport("_QxSiProcessSpectrum", QxError, [&] {
    const std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
    if (processor == nullptr || spectrum == nullptr) {
      return QxError;
    }
    // nbrSamples and specType are checked by ProcessSpectrum, which returns QxError or
    // QxOutOfBounds for them.
    return processor->ProcessSpectrum(spectrum, nbrSamples, specType, baselineFound, thresholdFound);
  });
}

QX_EXPORT QxRetVal _QxSiGetHistogram(int index, float* binValue, unsigned* count, unsigned* nbrBins, int* nbrSpectra,
                                     double* meanValue) {
  return GuardedExport("_QxSiGetHistogram", QxError, [&] {
    // The braces fill HistogramOutput in declaration order (binValue, count, nbrBins, nbrSpectra,
    // meanValue), so the argument order here must match that struct.
    return GetHistogram(index, HistogramKind::kArea, {binValue, count, nbrBins, nbrSpectra, meanValue});
  });
}

QX_EXPORT QxRetVal _QxSiGetHistogramAmp(int index, float* binValue, unsigned* count, unsigned* nbrBins, int* nbrSpectra,
                                        double* meanValue) {
  return GuardedExport("_QxSiGetHistogramAmp", QxError, [&] {
    return GetHistogram(index, HistogramKind::kAmplitude, {binValue, count, nbrBins, nbrSpectra, meanValue});
  });
}

QX_EXPORT QxRetVal _QxSiGetSumHistogram(int specType, float* binValue, unsigned* count, unsigned* nbrBins,
                                        int* nbrSpectra, double* meanValue, double loMass, double hiMass, double loRate,
                                        double hiRate) {
  return GuardedExport("_QxSiGetSumHistogram", QxError, [&] {
    return GetSumHistogram(specType, HistogramKind::kArea, {binValue, count, nbrBins, nbrSpectra, meanValue}, loMass,
                           hiMass, loRate, hiRate);
  });
}

QX_EXPORT QxRetVal _QxSiGetSumHistogramAmp(int specType, float* binValue, unsigned* count, unsigned* nbrBins,
                                           int* nbrSpectra, double* meanValue, double loMass, double hiMass,
                                           double loRate, double hiRate) {
  return GuardedExport("_QxSiGetSumHistogramAmp", QxError, [&] {
    return GetSumHistogram(specType, HistogramKind::kAmplitude, {binValue, count, nbrBins, nbrSpectra, meanValue},
                           loMass, hiMass, loRate, hiRate);
  });
}

QX_EXPORT QxRetVal _QxSiResetHistograms() {
  return GuardedExport("_QxSiResetHistograms", QxError, [&] {
    const std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
    if (processor == nullptr) {
      return QxError;
    }
    // Only counts are cleared: the window table and each type's options stay as they were.
    processor->ResetHistograms();
    return QxSuccess;
  });
}

QX_EXPORT QxRetVal _QxSiCleanup() {
  return GuardedExport("_QxSiCleanup", QxError, [&] {
    std::unique_ptr<CSingleIon>& processor = SingleIonProcessor();
    if (processor == nullptr) {
      return QxError;
    }
    // This destroys the options and histograms together, so every other export returns QxError
    // until _QxSiInitializeHistograms succeeds again.
    processor.reset();
    return QxSuccess;
  });
}
