// Fuzz target: one UDP datagram as the power-supply finder reads it. The
// input is the datagram.
//
// An announcement that is taken must have the form the finder promises: a
// datagram under the size limit, a name and an address text, both cut from
// the datagram's text before its first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "powersupplyfinder/VmuFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const auto announcement = sorvik::tools::ParseVmuAnnouncement(bytes, size);
  if (!announcement) return 0;
  const std::string_view full(bytes, size);
  const std::string_view datagram = full.substr(0, full.find('\0'));
  if (size >= sorvik::tools::kVmuAnnouncementBufferSize || announcement->name.empty() || announcement->ipText.empty() ||
      datagram.find(announcement->name) == std::string_view::npos ||
      datagram.find(announcement->ipText) == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
