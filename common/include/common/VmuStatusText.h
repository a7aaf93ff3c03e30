// The power supply's status word (_QxVmuGetStatus) for people: the names of
// its bits, one table for the web API's QxVmuGetStatus reply and
// sorvik-vmu's status line.
//
// Thread-safety: constants and pure functions.
#ifndef SORVIK_COMMON_VMU_STATUS_TEXT_H_
#define SORVIK_COMMON_VMU_STATUS_TEXT_H_

#include <cstdint>
#include <string>

namespace sorvik::common {

struct VmuStatusFlag {
  const char* name;
  uint32_t bit;
};

// The flags of bits 0-4, in bit order.
inline constexpr VmuStatusFlag kVmuStatusFlags[] = {
    {"Connected", 1u},
    {"Initialized", 2u},
    {"Shutdown", 4u},
    {"Can change ion mode", 8u},
    {"Ion mode change supported", 16u},
};

// "Inconsistent", "Undetermined", "Positive" or "Negative": the ion mode in
// bits 5 and 6 (higher bits are not looked at).
const char* VmuIonModeText(uint32_t status);

// The flags of bits 0-4 that are set, then the ion mode of bits 5-6:
// "Connected, Initialized, Can change ion mode; Current Ionmode: Positive"
// for 75; "Current Ionmode: Inconsistent" for 0.
std::string VmuStatusText(uint32_t status);

}  // namespace sorvik::common

#endif  // SORVIK_COMMON_VMU_STATUS_TEXT_H_
