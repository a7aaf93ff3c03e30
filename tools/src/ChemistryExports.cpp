// The chemistry exports, over the process-wide molecule cache.
#include "MoleculeCache.h"
#include "QxToolDll.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::Molecule;
using sorvik::tools::MoleculeCache;

// Null arguments give QxError; a formula the cache cannot parse gives QxInvalidParameter. In both
// cases *mass is left untouched, and the molecule stays owned by the cache.
QX_EXPORT QxRetVal _QxGetMoleculeMass(const char* molecule, double* mass) {
  return GuardedExport("_QxGetMoleculeMass", QxError, [&] {
    if (molecule == nullptr || mass == nullptr) {
      return QxError;
    }
    const Molecule* m = MoleculeCache::Instance().Acquire(molecule);
    if (m == nullptr) {
      return QxInvalidParameter;
    }
    *mass = m->GetMass();
    return QxSuccess;
  });
}
