// The chemistry exports, over the process-wide molecule cache.
#include <algorithm>
#include <cstdint>

#include "QxToolDll.h"
#include "chemistry/MoleculeCache.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::Molecule;
using sorvik::tools::MoleculeCache;

namespace {

// The mode selects the pattern kind. *nbrPeaks is the caller's capacity on entry and the true peak
// count on return. For example, with 3 peaks and a capacity of 5, 3 are copied, *nbrPeaks becomes
// 3 and the result is QxValueAdjusted.
QxRetVal GetIsotopePattern(const char* molecule, double abundanceLimit, int* nbrPeaks, double* mass, double* abundance,
                           uint8_t mode) {
  // The arrays may be null only when the capacity is 0, which is a pure size query.
  if (molecule == nullptr || nbrPeaks == nullptr || (*nbrPeaks != 0 && (mass == nullptr || abundance == nullptr))) {
    return QxError;
  }
  Molecule* m = MoleculeCache::Instance().Acquire(molecule);
  if (m == nullptr) {
    return QxInvalidParameter;
  }
  // The pattern is recomputed only when the cached molecule does not report holding one for this
  // mode and limit.
  if (!m->HoldsPattern(mode, abundanceLimit)) {
    m->ComputeIsotopePattern(abundanceLimit, mode);
  }
  const std::vector<double>& masses = m->PatternMasses();
  const std::vector<double>& abundances = m->PatternAbundances();
  // An empty pattern, or masses and abundances of different lengths, is reported as QxError.
  if (masses.empty() || masses.size() != abundances.size()) {
    return QxError;
  }
  const int peaks = static_cast<int>(masses.size());
  // A negative capacity copies nothing, and a capacity above the peak count copies only the peaks.
  const int copied = std::clamp(*nbrPeaks, 0, peaks);
  std::copy_n(masses.begin(), copied, mass);
  std::copy_n(abundances.begin(), copied, abundance);
  // Any mismatch between capacity and peak count, larger or smaller, reports the true count.
  if (*nbrPeaks != peaks) {
    *nbrPeaks = peaks;
    return QxValueAdjusted;
  }
  return QxSuccess;
}

}  // namespace

QX_EXPORT QxRetVal _QxGetMoleculeMass(const char* molecule, double* mass) {
  return GuardedExport("_QxGetMoleculeMass", QxError, [&] {
    if (molecule == nullptr || mass == nullptr) {
      return QxError;
    }
    // The molecule comes from the process-wide cache, and a text it cannot acquire gives
    // QxInvalidParameter.
    const Molecule* m = MoleculeCache::Instance().Acquire(molecule);
    if (m == nullptr) {
      return QxInvalidParameter;
    }
    *mass = m->GetMass();
    return QxSuccess;
  });
}

QX_EXPORT QxRetVal _QxGetIsotopePattern(const char* molecule, double abundanceLimit, int* nbrPeaks, double* mass,
                                        double* abundance) {
  return GuardedExport("_QxGetIsotopePattern", QxError, [&] {
    return GetIsotopePattern(molecule, abundanceLimit, nbrPeaks, mass, abundance, Molecule::kAggregatedPattern);
  });
}

QX_EXPORT QxRetVal _QxGetIsotopePattern2(const char* molecule, double abundanceLimit, int* nbrPeaks, double* mass,
                                         double* abundance) {
  return GuardedExport("_QxGetIsotopePattern2", QxError, [&] {
    return GetIsotopePattern(molecule, abundanceLimit, nbrPeaks, mass, abundance, Molecule::kExactPattern);
  });
}
