// The mass-decomposition exports: one process-wide last decomposition and
// the two search caps, unguarded (callers serialise these calls).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QxDecomposition.h"
#include "chemistry/MassDecomposer.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::DecompositionAtom;
using sorvik::tools::DecompositionFilter;
using sorvik::tools::MassDecomposer;

namespace {

// Used for both the result cap and the step cap by _QxDecomposeMass.
constexpr int kDefaultCap = 999999;
// A label and its NUL; a longer label means the caller's text is not what
// it should be, so reading stops there.
constexpr size_t kMaxLabelBytes = 1024;

// Null until the first accepted decomposition. _QxGetComposition reads the results from here.
std::unique_ptr<MassDecomposer>& LastDecomposition() {
  static std::unique_ptr<MassDecomposer> last;
  return last;
}

// Labels lie one after another, each ended by a NUL.
bool ReadLabels(const char* labels, std::vector<DecompositionAtom>& atoms) {
  // One label per atom, in atom order. For two atoms, "C\0H\0" gives "C" and "H".
  for (DecompositionAtom& atom : atoms) {
    // The scan is bounded by kMaxLabelBytes, so an unterminated label fails instead of running on.
    const void* end = std::memchr(labels, '\0', kMaxLabelBytes);
    if (end == nullptr) {
      return false;
    }
    atom.label.assign(labels, static_cast<const char*>(end));
    labels = static_cast<const char*>(end) + 1;
  }
  return true;
}

// Everything is checked before the last decomposition is replaced, so a
// refused call leaves it readable. It goes before the new search runs,
// which then writes its results into the memory the last one held.
QxRetVal DecomposeMass(double targetMass, double tolerance, int nbrAtoms, const double* atomMass,
                       const char* atomLabels, int nbrFilters, const int* elementIndex1, const int* elementIndex2,
                       const double* filterMinVal, const double* filterMaxVal, int* nbrCompositions, int maxResults,
                       int maxSearchSteps) {
  // The filter arrays may be null only when nbrFilters is 0.
  if (atomMass == nullptr || atomLabels == nullptr || nbrCompositions == nullptr ||
      (nbrFilters != 0 &&
       (elementIndex1 == nullptr || elementIndex2 == nullptr || filterMinVal == nullptr || filterMaxVal == nullptr))) {
    return QxError;
  }
  if (nbrAtoms < 1) {
    return QxError;
  }
  // nbrAtoms is at least 1 here, so the size cast cannot wrap.
  std::vector<DecompositionAtom> atoms(static_cast<size_t>(nbrAtoms));
  for (int k = 0; k < nbrAtoms; ++k) {
    atoms[k].mass = atomMass[k];
  }
  if (!ReadLabels(atomLabels, atoms)) {
    return QxError;
  }
  std::vector<DecompositionFilter> filters;
  for (int k = 0; k < nbrFilters; ++k) {
    filters.push_back(DecompositionFilter{elementIndex1[k], elementIndex2[k], filterMinVal[k], filterMaxVal[k]});
  }
  // This is the last refusal before the old results are dropped, so failing it keeps the previous
  // decomposition.
  if (!MassDecomposer::InputIsValid(targetMass, tolerance, atoms, filters)) {
    return QxError;
  }
  LastDecomposition().reset();
  // The search runs inside the constructor, with both caps converted to uint32_t.
  auto decomposer =
      std::make_unique<MassDecomposer>(targetMass, tolerance, std::move(atoms), filters,
                                       static_cast<uint32_t>(maxSearchSteps), static_cast<uint32_t>(maxResults));
  LastDecomposition() = std::move(decomposer);
  *nbrCompositions = static_cast<int>(LastDecomposition()->ResultCount());
  // A stopped search still leaves its partial results readable, but the call reports QxAborted.
  return LastDecomposition()->Stopped() ? QxAborted : QxSuccess;
}

}  // namespace

// The caller cannot set the caps here; both are kDefaultCap.
QX_EXPORT QxRetVal _QxDecomposeMass(double targetMass, double tolerance, int nbrAtoms, double* atomMass,
                                    char* atomLabels, int nbrFilters, int* elementIndex1, int* elementIndex2,
                                    double* filterMinVal, double* filterMaxVal, int* nbrCompositions) {
  return GuardedExport("_QxDecomposeMass", QxError, [&] {
    return DecomposeMass(targetMass, tolerance, nbrAtoms, atomMass, atomLabels, nbrFilters, elementIndex1,
                         elementIndex2, filterMinVal, filterMaxVal, nbrCompositions, kDefaultCap, kDefaultCap);
  });
}

QX_EXPORT QxRetVal _QxDecomposeMass2(double targetMass, double tolerance, int nbrAtoms, double* atomMass,
                                     char* atomLabels, int nbrFilters, int* elementIndex1, int* elementIndex2,
                                     double* filterMinVal, double* filterMaxVal, int* nbrCompositions, int maxResults,
                                     int maxSearchSteps) {
  return GuardedExport("_QxDecomposeMass2", QxError, [&] {
    // A cap below 1 would become a huge unsigned cap.
    if (maxResults < 1 || maxSearchSteps < 1) {
      return QxError;
    }
    return DecomposeMass(targetMass, tolerance, nbrAtoms, atomMass, atomLabels, nbrFilters, elementIndex1,
                         elementIndex2, filterMinVal, filterMaxVal, nbrCompositions, maxResults, maxSearchSteps);
  });
}

// *sumFormulaLength is the buffer capacity on entry. If the formula plus its NUL fits, it is
// copied; otherwise the needed size is written back. For "C2H6O" (5 characters), a capacity of 6
// succeeds, while a capacity of 5 becomes 6 with QxValueAdjusted.
QX_EXPORT QxRetVal _QxGetComposition(int index, char* sumFormula, int* sumFormulaLength, double* compositionMass,
                                     double* compositionError) {
  return GuardedExport("_QxGetComposition", QxError, [&] {
    const MassDecomposer* last = LastDecomposition().get();
    if (last == nullptr || sumFormula == nullptr || sumFormulaLength == nullptr || compositionMass == nullptr ||
        compositionError == nullptr) {
      return QxError;
    }
    // Only indices of the last decomposition's results are valid, from 0 to ResultCount() - 1.
    if (index < 0 || static_cast<size_t>(index) >= last->ResultCount()) {
      return QxOutOfBounds;
    }
    const size_t k = static_cast<size_t>(index);
    *compositionMass = last->Mass(k);
    *compositionError = last->MassError(k);
    const std::string formula = last->SumFormula(k);
    const size_t length = formula.size();
    // length must be strictly below the capacity so the terminating NUL also fits.
    if (*sumFormulaLength > 0 && length < static_cast<size_t>(*sumFormulaLength)) {
      // The whole buffer is zeroed, so every byte past the formula is 0.
      std::memset(sumFormula, 0, static_cast<size_t>(*sumFormulaLength));
      std::memcpy(sumFormula, formula.c_str(), length + 1);
      return QxSuccess;
    }
    *sumFormulaLength = static_cast<int>(length + 1);
    return QxValueAdjusted;
  });
}
