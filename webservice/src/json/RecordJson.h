// The records of the live-data replies: one peak of the recorder's peak
// table, and how far the acquisition has come.
//
// Thread-safety: pure functions; the returned trees belong to the caller.
#ifndef SORVIK_WEBSERVICE_RECORD_JSON_H_
#define SORVIK_WEBSERVICE_RECORD_JSON_H_

#include <cjson/cJSON.h>

#include "SorvikRecords.h"

namespace sorvik::ws {

// {"label": text (read up to its NUL within the field, as UTF-8), "mass",
// "loMass", "hiMass"}; null when out of memory.
cJSON* PeakJson(const PeakParameter& peak);

// {"bufIndex": (TotalBufsProcessed - 1) mod NbrBufs, "writeIndex":
// (TotalBufsProcessed - 1) div NbrBufs}, truncated toward zero; both -1
// when nothing has been processed yet or there are no buffers (NbrBufs
// below 1). Null when out of memory.
cJSON* ProgressJson(const SharedMemoryDescriptor& descriptor);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_RECORD_JSON_H_
