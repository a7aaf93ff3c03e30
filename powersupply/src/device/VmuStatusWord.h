// The bits of the power supply's status word, as every device kind reports
// it (VmuRc::GetStatus).
#ifndef SORVIK_POWERSUPPLY_VMU_STATUS_WORD_H_
#define SORVIK_POWERSUPPLY_VMU_STATUS_WORD_H_

#include <cstdint>

namespace sorvik::powersupply {

constexpr uint32_t kStatusConnected = 1;
constexpr uint32_t kStatusInitialised = 2;
constexpr uint32_t kStatusShutDown = 4;
// An ion-mode change is possible now.
constexpr uint32_t kStatusIonModeChangePossible = 8;
constexpr uint32_t kStatusIonModeChangeSupported = 16;
// Bits 5-6: the ion mode (0 inconsistent, 1 undetermined, 2 positive,
// 3 negative).
constexpr int kStatusIonModeShift = 5;
constexpr uint32_t kStatusIonModePositive = 2u << kStatusIonModeShift;
constexpr uint32_t kStatusIonModeNegative = 3u << kStatusIonModeShift;

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_STATUS_WORD_H_
