/*
 * Turns one client text command into a change of SubscriptionSettings. ApplyWebSocketCommand
 * splits the text and sends on/off to ApplySwitch and key=value to ApplySetting. Both work on a
 * copy, which replaces the settings only when the whole command is accepted. The other functions
 * prepare client text for quoting in log lines.
 */
#include "streaming/WebSocketCommands.h"

#include <cjson/cJSON.h>

#include "common/NumberText.h"
#include "json/JsonReply.h"
#include "text/SplitString.h"

namespace sorvik::ws {
namespace {

// Parses into an int and stores only on success, so a refused value leaves the target as it was.
bool ParseInt(const std::string& text, int32_t* value) {
  int parsed = 0;
  if (!FromString(text, parsed)) return false;
  *value = parsed;
  return true;
}

// The numeric elements of a JSON array text, as integers. False when the
// text is not an array or holds a negative index (-1 would make the reader
// write the whole block, which does not fit one profile row).
bool ParsePeakIndices(const std::string& text, std::vector<int32_t>* indices) {
  // cJSON_Parse gives null for text that is not JSON; JsonPtr frees the tree on every return.
  JsonPtr json(cJSON_Parse(text.c_str()));
  if (json == nullptr || !cJSON_IsArray(json.get())) return false;
  std::vector<int32_t> list;
  for (const cJSON* item = json->child; item != nullptr; item = item->next) {
    if (!cJSON_IsNumber(item)) continue;
    // valueint is cJSON's integer form of the number, so 2.7 is taken as 2.
    if (item->valueint < 0) return false;
    list.push_back(item->valueint);
  }
  *indices = std::move(list);
  return true;
}

bool ApplySwitch(const std::string& kind, bool on, SubscriptionSettings* s) {
  if (kind == "progress") {
    s->progress = on;
  } else if (kind == "tofSpectrum") {
    s->tofSpectrum = on;
  } else if (kind == "sumSpectrum") {
    s->sumSpectrum = on;
  } else if (kind == "stickSpectrum") {
    s->stickSpectrum = on;
  } else if (kind == "segmentProfile") {
    s->segmentProfile = on;
  } else {
    return false;
  }
  return true;
}

bool ApplySetting(const std::string& kind, const std::string& key, const std::string& value, SubscriptionSettings* s) {
  if (kind == "tofSpectrum") {
    if (key == "segStartIndex") return ParseInt(value, &s->segStartIndex);
    if (key == "segEndIndex") return ParseInt(value, &s->segEndIndex);
    if (key == "spectrumType") return ParseInt(value, &s->spectrumType);
    if (key == "axisType") return ParseInt(value, &s->axisType);
    return false;
  }
  if (kind == "sumSpectrum") {
    int32_t normalize = 0;
    // Any nonzero integer switches normalisation on: normalize=5 gives true and normalize=0 gives
    // false.
    if (key != "normalize" || !ParseInt(value, &normalize)) return false;
    s->normalize = normalize != 0;
    return true;
  }
  if (kind == "stickSpectrum") {
    if (key == "segStartIndex") return ParseInt(value, &s->stickSegStartIndex);
    if (key == "segEndIndex") return ParseInt(value, &s->stickSegEndIndex);
    return false;
  }
  if (kind == "segmentProfile") {
    return key == "peakIndex" && ParsePeakIndices(value, &s->peakIndices);
  }
  return false;
}

}  // namespace

void ResetSubscriptions(SlotSubscriptions* subscriptions) { *subscriptions = SlotSubscriptions{}; }

bool ApplyWebSocketCommand(const std::string& text, SubscriptionSettings* settings) {
  const std::vector<std::string> pieces = SplitString(text, " ");
  if (pieces.size() != 2) return false;
  const std::string& kind = pieces[0];
  const std::string& setting = pieces[1];
  // Work on a copy so that a refused command changes nothing.
  SubscriptionSettings changed = *settings;
  bool ok = false;
  if (setting == "on" || setting == "off") {
    ok = ApplySwitch(kind, setting == "on", &changed);
  } else {
    const std::vector<std::string> keyValue = SplitString(setting, "=");
    // Exactly one '=' is allowed: segEndIndex=-1 splits into two pieces, while a=b=c splits into
    // three and is refused.
    ok = keyValue.size() == 2 && ApplySetting(kind, keyValue[0], keyValue[1], &changed);
  }
  if (ok) *settings = std::move(changed);
  return ok;
}

std::string StripControlCharacters(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above are kept, so UTF-8 text outside ASCII passes through.
    if (byte >= 0x20 && byte != 0x7F) clean.push_back(c);
  }
  return clean;
}

std::string LoggedCommandText(std::string_view text) {
  const bool cut = text.size() > kLoggedCommandBytes;
  // The cut comes before stripping, so the limit counts raw bytes and the result can be shorter. A
  // 200-byte command keeps its first 128 bytes plus "..."; one of exactly 128 bytes gets no "...".
  std::string quoted = StripControlCharacters(std::string(text.substr(0, kLoggedCommandBytes)));
  if (cut) quoted += "...";
  return quoted;
}

}  // namespace sorvik::ws
