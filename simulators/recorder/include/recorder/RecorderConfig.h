// Settings of the recorder stand-in: the acquisition's dimensions, its modes,
// its buffer rate and descriptor fields to preset.
//
// Plain values; copy freely.
#ifndef SORVIK_SIMULATORS_RECORDER_RECORDER_CONFIG_H_
#define SORVIK_SIMULATORS_RECORDER_RECORDER_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvik::sim {

// What decides which acquisition mappings exist and how large they are.
struct Dimensions {
  int32_t nbrSamples = 1000;
  int32_t nbrSegments = 4;
  int32_t nbrBufs = 10;
  int32_t nbrWrites = 5;
  int32_t nbrPeaks = 3;
  uint32_t processingLevel = 4;
  bool secondTof = false;

  // Empty when mappings of these dimensions can be made; else the reason
  // (a negative count, or a mapping above 1 GiB).
  std::string Validate() const;
};

struct RecorderConfig {
  Dimensions dims;
  int32_t daqMode = 0;
  int32_t recalibFreq = 0;
  // Buffers filled per second while an acquisition runs; 0 fills only on
  // RecorderStandIn::PublishBuffers (deterministic tests).
  double bufferRate = 0.0;
  // Descriptor fields set after the defaults at Open, in order: a field
  // name as DescriptorFields knows it ("NbrWaveforms", "p[0]") and its text.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Applies one named setting: "NbrSamples", "NbrSegments", "NbrBufs",
// "NbrWrites", "NbrPeaks", "ProcessingLevel", "SecondTof", "DaqMode",
// "RecalibFreq" or "rate" (buffers per second). Returns false, leaving the
// config unchanged, for an unknown name (*known = false) or a malformed
// value (*known = true, reason in *error).
bool ApplySetting(RecorderConfig& config, std::string_view name, std::string_view value, bool* known,
                  std::string* error);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_RECORDER_CONFIG_H_
