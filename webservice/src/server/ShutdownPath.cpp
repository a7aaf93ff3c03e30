/*
 * Builds the loggable shutdown URL, hiding any set secret behind asterisks.
 */
#include "server/ShutdownPath.h"

namespace sorvik::ws {

std::string MaskedShutdownUrl(const std::string& secret) {
  return std::string(kShutdownUri) + (secret.empty() ? "" : "***");
}

}  // namespace sorvik::ws
