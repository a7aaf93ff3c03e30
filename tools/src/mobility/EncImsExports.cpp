// The encoded ion-mobility exports and the process-wide correlator behind
// them. The correlator is unguarded: callers serialise these calls.
#include <memory>

#include "QxEncIms.h"
#include "mobility/EncIms.h"
#include "mobility/EncImsProfiles.h"
#include "mobility/EncImsSequence.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::CEncIms;

namespace {

// The only correlation method: FFT-based circular correlation.
constexpr int kFftMethod = 2;

// Destroyed at unload or exit when no caller cleaned up, which joins the
// workers before the code they run goes away.
std::unique_ptr<CEncIms> EncImsCorrelator;

QxRetVal Correlate(void* profiles, int layout, int nbrProfiles, int nbrThreads, float threshold, int method,
                   const int* sequence) {
  if (method != kFftMethod || layout < 0 || layout >= sorvik::tools::kProfileLayoutCount) return QxOutOfBounds;
  if (profiles == nullptr || sequence == nullptr || nbrProfiles < 1 || nbrThreads < 0) return QxError;
  const sorvik::tools::SequenceDescription d = sorvik::tools::UnpackSequence(sequence);
  const long long n = sorvik::tools::SequenceLength(d);
  if (n < 1 || n > sorvik::tools::kMaxSequenceLength) return QxError;
  if (!sorvik::tools::ProfileBlock(profiles, layout, nbrProfiles, static_cast<std::size_t>(n)).RowsPresent()) {
    return QxError;
  }
  if (EncImsCorrelator == nullptr) EncImsCorrelator = std::make_unique<CEncIms>(CEncIms::Options::FromSystem());
  EncImsCorrelator->SetupSequence(d);
  EncImsCorrelator->MultiCorrelate(profiles, layout, nbrProfiles, nbrThreads, threshold);
  return QxSuccess;
}

}  // namespace

QX_EXPORT QxRetVal _QxEncImsCorrelateProfile(float* profile, int method, int* sequence) {
  return GuardedExport("_QxEncImsCorrelateProfile", QxError,
                       [&] { return Correlate(profile, 3, 1, 0, 0.0f, method, sequence); });
}

QX_EXPORT QxRetVal _QxEncImsCorrelateMultiProfiles(void* profiles, int layout, int nbrProfiles, int nbrThreads,
                                                   float threshold, int method, int* sequence) {
  return GuardedExport("_QxEncImsCorrelateMultiProfiles", QxError, [&] {
    return Correlate(profiles, layout, nbrProfiles, nbrThreads, threshold, method, sequence);
  });
}

QX_EXPORT QxRetVal _QxEncImsCleanup() {
  return GuardedExport("_QxEncImsCleanup", QxError, [] {
    if (EncImsCorrelator == nullptr) return QxError;
    EncImsCorrelator->Release();
    EncImsCorrelator.reset();
    return QxSuccess;
  });
}
