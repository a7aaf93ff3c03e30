// Log(): how the power-supply clients write their diagnostic lines: each
// text as given (line breaks its own), to the debug output of
// platform/Debug.h, where registered secrets are masked.
//
// Thread-safety: as platform::DebugOutput, from any thread.
#ifndef SORVIK_POWERSUPPLY_VMU_LOG_H_
#define SORVIK_POWERSUPPLY_VMU_LOG_H_

#include <string>

#include "platform/Debug.h"

namespace sorvik::powersupply {

inline void Log(const std::string& text) { platform::DebugOutput(text); }

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_LOG_H_
