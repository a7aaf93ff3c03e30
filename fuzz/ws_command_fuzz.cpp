// Fuzz target: the text commands a WebSocket client sends to SorvikWS, and
// the cleaning of client text for log lines. The input holds one command
// per line; they apply in order to one connection's subscriptions.
//
// A refused command must leave the subscriptions as they were, an accepted
// one never leaves a negative peak index, and text cleaned for a log line
// holds no control character (and, quoted, is cut to its length).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "streaming/WebSocketCommands.h"

namespace {

using sorvik::ws::SubscriptionSettings;

bool Same(const SubscriptionSettings& a, const SubscriptionSettings& b) {
  return a.progress == b.progress && a.tofSpectrum == b.tofSpectrum && a.segStartIndex == b.segStartIndex &&
         a.segEndIndex == b.segEndIndex && a.spectrumType == b.spectrumType && a.axisType == b.axisType &&
         a.sumSpectrum == b.sumSpectrum && a.normalize == b.normalize && a.stickSpectrum == b.stickSpectrum &&
         a.stickSegStartIndex == b.stickSegStartIndex && a.stickSegEndIndex == b.stickSegEndIndex &&
         a.segmentProfile == b.segmentProfile && a.peakIndices == b.peakIndices;
}

void Apply(const std::string& command, SubscriptionSettings* settings) {
  const SubscriptionSettings before = *settings;
  if (!sorvik::ws::ApplyWebSocketCommand(command, settings)) {
    if (!Same(before, *settings)) std::abort();
  }
  for (const int32_t index : settings->peakIndices) {
    if (index < 0) std::abort();
  }
  const std::string clean = sorvik::ws::StripControlCharacters(command);
  const std::string logged = sorvik::ws::LoggedCommandText(command);
  if (clean.size() > command.size() || logged.size() > sorvik::ws::kLoggedCommandBytes + 3) std::abort();
  for (const std::string* text : {&clean, &logged}) {
    for (const char c : *text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SubscriptionSettings settings;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    Apply(std::string(text.substr(start, end - start)), &settings);
    start = end + 1;
  }
  return 0;
}
