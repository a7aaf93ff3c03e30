/*
 * Sends console text to stdout, flushed at once, or after Release to the diagnostics sink.
 */
#include "program/ServiceConsole.h"

#include <cstdio>

#include "platform/Debug.h"

namespace sorvik::ws {

void ServiceConsole::Print(const std::string& text) {
  if (released_) {
    platform::DebugOutput(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace sorvik::ws
