// Fuzz target: a "Hit " line of the library-search program's result file,
// read into its fields, and the text of every field. The input is the line.
//
// A hit's texts are cut from the line, so each must be part of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/NistHit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const sorvik::tools::NistHit hit = sorvik::tools::ParseNistHitLine(line);
  for (const std::string* text : {&hit.name, &hit.formula, &hit.cas, &hit.lib}) {
    if (line.find(*text) == std::string_view::npos) std::abort();
  }
  for (int field = 0; field < sorvik::tools::kNistHitFieldCount; ++field) {
    (void)sorvik::tools::NistHitFieldText(hit, field);
  }
  return 0;
}
