/*
 * Checks recorder dimensions against a size limit and applies one named text setting to a
 * RecorderConfig. Validate refuses negative dimensions and any derived byte count above 1 GiB.
 * ApplySetting parses the value for a known name, reports through known whether the name was
 * recognised, and writes an error message on failure.
 */
#include "recorder/RecorderConfig.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sorvik::sim {
namespace {

// 1 GiB, the cap on every derived byte count checked in Validate.
constexpr uint64_t kMaxMappingBytes = 1ull << 30;

template <typename T>
bool ParseWhole(std::string_view text, T* out) {
  T v{};
  // Leading '+', whitespace and trailing text are refused, so "+5" and "5 " both fail;
  // out-of-range values and empty text fail too.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return false;
  *out = v;
  return true;
}

}  // namespace

std::string Dimensions::Validate() const {
  if (nbrSamples < 0 || nbrSegments < 0 || nbrBufs < 0 || nbrWrites < 0 || nbrPeaks < 0) {
    return "dimensions must not be negative";
  }
  const uint64_t s = static_cast<uint64_t>(nbrSamples);
  const uint64_t g = static_cast<uint64_t>(nbrSegments);
  const uint64_t b = static_cast<uint64_t>(nbrBufs);
  const uint64_t w = static_cast<uint64_t>(nbrWrites);
  const uint64_t p = static_cast<uint64_t>(nbrPeaks);
  // Each factor is below 2^31; the order of the checks keeps every product
  // below 2^64.
  if (b > 65536) return "NbrBufs too large";
  // E.g. nbrSamples = 200000 gives 1600000 bytes, well under the cap.
  if (8 * s > kMaxMappingBytes) return "NbrSamples too large";
  if (4 * s * g > kMaxMappingBytes) return "NbrSegments x NbrSamples too large";
  // The first test bounds b × g, so the four-factor product cannot overflow. E.g. 10 buffers × 4
  // segments × 100 peaks × 4 gives 16000 bytes.
  if (4 * b * g > kMaxMappingBytes || 4 * b * g * p > kMaxMappingBytes) return "peak data too large";
  if (8 * w * b > kMaxMappingBytes) return "buffer times too large";
  if (76 * p > kMaxMappingBytes) return "NbrPeaks too large";
  return {};
}

// known is set true on entry, so a recognised name whose value fails to parse still reports known
// = true. Names are matched exactly and case-sensitively.
bool ApplySetting(RecorderConfig& config, std::string_view name, std::string_view value, bool* known,
                  std::string* error) {
  *known = true;
  auto bad = [&](const char* what) {
    if (error != nullptr) *error = std::string(name) + ": " + what + ": \"" + std::string(value) + "\"";
    return false;
  };
  int32_t* target = nullptr;
  if (name == "NbrSamples") target = &config.dims.nbrSamples;
  if (name == "NbrSegments") target = &config.dims.nbrSegments;
  if (name == "NbrBufs") target = &config.dims.nbrBufs;
  if (name == "NbrWrites") target = &config.dims.nbrWrites;
  if (name == "NbrPeaks") target = &config.dims.nbrPeaks;
  if (name == "DaqMode") target = &config.daqMode;
  if (name == "RecalibFreq") target = &config.recalibFreq;
  // Negative values pass here; it is Validate that refuses negative dimensions.
  if (target != nullptr) {
    int32_t v;
    if (!ParseWhole(value, &v)) return bad("not a 32-bit integer");
    *target = v;
    return true;
  }
  if (name == "ProcessingLevel") {
    uint32_t v;
    if (!ParseWhole(value, &v)) return bad("not an unsigned integer");
    config.dims.processingLevel = v;
    return true;
  }
  if (name == "SecondTof") {
    if (value == "1" || value == "true") {
      config.dims.secondTof = true;
    } else if (value == "0" || value == "false") {
      config.dims.secondTof = false;
    } else {
      return bad("not 0, 1, true or false");
    }
    return true;
  }
  if (name == "rate") {
    const std::string s(value);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // !(v >= 0.0) also catches NaN. strtod skips leading whitespace, but trailing characters fail;
    // e.g. "1e6" is refused as above 100000.
    if (s.empty() || end != s.c_str() + s.size() || !(v >= 0.0) || !std::isfinite(v) || v > 100000.0) {
      return bad("not a rate from 0 to 100000");
    }
    config.bufferRate = v;
    return true;
  }
  *known = false;
  // An unknown name fails with known = false, which lets callers tell it apart from a bad value.
  if (error != nullptr) *error = "unknown setting " + std::string(name);
  return false;
}

}  // namespace sorvik::sim
