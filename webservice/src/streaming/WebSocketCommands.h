// The subscription state of one WebSocket connection and the text commands
// that change it.
//
// A command is "<kind> on", "<kind> off" or "<kind> <key>=<value>", split
// at every blank with empty pieces kept (so two blanks make three pieces).
//   progress        on/off
//   tofSpectrum     on/off, segStartIndex, segEndIndex, spectrumType, axisType
//   sumSpectrum     on/off, normalize (integer, not 0 means on)
//   stickSpectrum   on/off, segStartIndex, segEndIndex (the stick range)
//   segmentProfile  on/off, peakIndex=<JSON array>: the numeric elements as
//                   integers, in order; other elements are skipped; a
//                   negative index refuses the whole command
// Kinds and keys are case-sensitive; integers are read with FromString.
//
// Thread-safety: plain data and pure functions; the owner of a
// SubscriptionSettings guards it (one lock per connection).
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_COMMANDS_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SorvikRecords.h"

namespace sorvik::ws {

// What the client asked for; changed by commands, read by the push thread
// once per cycle. Defaults are the state after ResetSubscriptions.
struct SubscriptionSettings {
  bool progress = true;
  bool tofSpectrum = false;
  int32_t segStartIndex = 0;
  int32_t segEndIndex = 0;
  // 0 one spectrum normalised, 1 one raw, 2 one row per segment normalised,
  // 3 (or more) one row per segment raw.
  int32_t spectrumType = 0;
  int32_t axisType = 1;  // mass
  bool sumSpectrum = false;
  bool normalize = true;
  bool stickSpectrum = false;
  int32_t stickSegStartIndex = 0;
  int32_t stickSegEndIndex = 0;
  bool segmentProfile = false;
  std::vector<int32_t> peakIndices;
};

// Axis type of a cache that holds no axis yet: differs from every type a
// client can ask for in practice, so the first refresh always runs.
inline constexpr int32_t kNoCachedAxisType = 42;

// The push thread's buffers and caches of one connection (only the push
// thread touches them).
struct PushBuffers {
  std::vector<float> tofData;
  std::vector<float> axis;
  int32_t cachedAxisType = kNoCachedAxisType;
  std::string axisLabel;  // Latin-1, as the library gives it
  double cachedCalibration[16] = {};
  std::vector<double> sumData;
  std::vector<float> sumFloats;
  std::vector<PeakParameter> peaks;  // peak table last sent
  std::vector<float> stickData;
  std::vector<float> profileData;
};

struct SlotSubscriptions {
  SubscriptionSettings settings;
  PushBuffers buffers;
};

// Sets the defaults and empties every buffer and cache.
void ResetSubscriptions(SlotSubscriptions* subscriptions);

// Applies the command `text` to *settings. A valid command changes what it
// names and returns true; an invalid one (wrong piece count, unknown kind
// or key, key=value for "progress", a value that does not parse, a
// peakIndex that is not a JSON array or holds a negative index) leaves
// *settings unchanged and returns false.
bool ApplyWebSocketCommand(const std::string& text, SubscriptionSettings* settings);

// `text` with every control character (bytes below 0x20 and 0x7F) removed,
// for log lines that quote client text.
std::string StripControlCharacters(const std::string& text);

// Longest command a client may send: a text message, over all its
// fragments. Longer ones close the connection (1009, message too big).
inline constexpr size_t kMaxCommandBytes = 4096;
// Client text quoted in a log line keeps at most this many bytes.
inline constexpr size_t kLoggedCommandBytes = 128;

// `text` as a log line quotes it: control characters removed, cut after
// kLoggedCommandBytes bytes with "..." added when it was longer.
std::string LoggedCommandText(std::string_view text);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_COMMANDS_H_
