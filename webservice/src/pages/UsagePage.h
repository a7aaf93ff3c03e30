// The HTML usage page of "/Sorvik": command line, URLs, the method table
// and the versions of the deliverables and libraries.
//
// Thread-safety: pure function of the (read-only) table.
#ifndef SORVIK_WEBSERVICE_USAGE_PAGE_H_
#define SORVIK_WEBSERVICE_USAGE_PAGE_H_

#include <string>

#include "api/MethodTable.h"

namespace sorvik::ws {

// One row per method in the table's order: the name, then per parameter its
// display name and type word.
std::string BuildUsagePage(const MethodTable& table);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_USAGE_PAGE_H_
