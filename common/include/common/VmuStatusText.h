// The power supply's status word (_QxVmuGetStatus) for people, its bits by
// the names the web API's QxVmuGetStatus gives them.
//
// Thread-safety: pure function.
#ifndef SORVIK_COMMON_VMU_STATUS_TEXT_H_
#define SORVIK_COMMON_VMU_STATUS_TEXT_H_

#include <cstdint>
#include <string>

namespace sorvik::common {

// The flags of bits 0-4 that are set, then the ion mode of bits 5-6:
// "Connected, Initialized, Can change ion mode; Current Ionmode: Positive"
// for 75; "Current Ionmode: Inconsistent" for 0.
std::string VmuStatusText(uint32_t status);

}  // namespace sorvik::common

#endif  // SORVIK_COMMON_VMU_STATUS_TEXT_H_
