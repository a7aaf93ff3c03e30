// Fuzz target: the number parses of the shared number/text helpers and the
// folder part of a path. The input is the text.
//
// Besides running clean, each call must keep its promise: a failed decimal
// parse stores 0, a failed hexadecimal parse leaves the preset value, an
// integer or double that parsed reads back the same from its own text, and
// the folder of a path is the path's text before one of its separators.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/NumberText.h"

namespace {

using sorvik::FromHexString;
using sorvik::FromString;
using sorvik::ToString;

template <typename T>
void CheckDecimal(const std::string& text) {
  T value = 1;
  if (!FromString(text, value)) {
    if (value != 0) std::abort();
    return;
  }
  T again = 1;
  if (!FromString(ToString(value), again) || again != value) std::abort();
}

void CheckDouble(const std::string& text) {
  double value = 1;
  if (!FromString(text, value)) {
    if (value != 0) std::abort();
    return;
  }
  double again = 1;
  if (std::isfinite(value) && (!FromString(ToString(value), again) || again != value)) std::abort();
}

void CheckFloat(const std::string& text) {
  float value = 1;
  if (!FromString(text, value) && value != 0) std::abort();
}

void CheckHex(const std::string& text) {
  constexpr int kPreset = -12345;
  int value = kPreset;
  if (!FromHexString(text, value) && value != kPreset) std::abort();
}

void CheckFolder(const std::string& path) {
  const std::string folder = sorvik::FolderOfPath(path);
  if (folder.size() >= path.size() && !folder.empty()) std::abort();
  if (path.compare(0, folder.size(), folder) != 0) std::abort();
  if (!folder.empty() && path[folder.size()] != '/' && path[folder.size()] != '\\') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckDecimal<int>(text);
  CheckDecimal<long>(text);
  CheckDecimal<long long>(text);
  CheckDouble(text);
  CheckFloat(text);
  CheckHex(text);
  CheckFolder(text);
  return 0;
}
