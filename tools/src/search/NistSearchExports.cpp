// The library-search exports.
#include "QxNistSearch.h"
#include "platform/ExportGuard.h"
#include "search/NistLibrarySearch.h"

using sorvik::platform::GuardedExport;

QX_EXPORT QxRetVal _QxNistLibrarySearch(int nbrSticks, double* stickMass, double* stickIntensity, bool interactive,
                                        int* hitsOrWindow) {
  // The search runs inside GuardedExport, which is given the export's name and QxError as its
  // fallback result.
  return GuardedExport("_QxNistLibrarySearch", QxError, [&] {
    return sorvik::tools::NistLibrarySearch(nbrSticks, stickMass, stickIntensity, interactive, hitsOrWindow);
  });
}

QX_EXPORT QxRetVal _QxNistLibraryQueryResult(int hitIndex, int field, int* length, char* text) {
  // Arguments pass through unchanged, so the size rules of NistLibraryQueryResult apply to the
  // caller as they stand.
  return GuardedExport("_QxNistLibraryQueryResult", QxError,
                       [&] { return sorvik::tools::NistLibraryQueryResult(hitIndex, field, length, text); });
}
