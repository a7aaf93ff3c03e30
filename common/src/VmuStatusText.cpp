/*
 * Builds the power supply's status text from kVmuStatusFlags for bits 0-4 and a four-entry table
 * for bits 5-6.
 */
#include "common/VmuStatusText.h"

namespace sorvik::common {

const char* VmuIonModeText(uint32_t status) {
  static const char* const kIonModes[] = {"Inconsistent", "Undetermined", "Positive", "Negative"};
  // Masking with 3 keeps the index within 0-3; 75 >> 5 is 2, which gives Positive.
  return kIonModes[(status >> 5) & 3u];
}

std::string VmuStatusText(uint32_t status) {
  std::string text;
  for (const VmuStatusFlag& flag : kVmuStatusFlags) {
    if ((status & flag.bit) != 0) text += (text.empty() ? "" : ", ") + std::string(flag.name);
  }
  return text + (text.empty() ? "" : "; ") + "Current Ionmode: " + VmuIonModeText(status);
}

}  // namespace sorvik::common
