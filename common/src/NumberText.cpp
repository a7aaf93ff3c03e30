/*
 * Turns numbers into text and text into numbers through standard string streams, and splits paths
 * and tests files through platform attributes. Each conversion builds its own stream through
 * OutStream or Extract, fixed to the classic locale, so no call inherits flags or formatting from
 * another.
 */
#include "common/NumberText.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/Debug.h"
#include "platform/Files.h"

namespace sorvik {
namespace {

// A stream built fresh per call takes the global locale; the classic one
// keeps texts identical whatever the host program set.
std::ostringstream OutStream() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}

template <typename T>
std::string Decimal(T value) {
  std::ostringstream stream = OutStream();
  stream << value;
  return stream.str();
}

std::string Hex64(uint64_t value) {
  std::ostringstream stream = OutStream();
  // setw covers only the next insertion; with fill '0' and width 16, a value of 26 becomes
  // 000000000000001A.
  stream << std::uppercase << std::hex << std::setfill('0') << std::setw(16) << value;
  return stream.str();
}

// Extracts one T; the fail or bad state means no usable value.
template <typename T>
bool Extract(const std::string& text, T& value, bool hex) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  if (hex) stream >> std::hex;
  stream >> value;
  // Text with no digits and a number too large for T both set failbit, so both return false;
  // anything after the value stays unread.
  return !(stream.fail() || stream.bad());
}

template <typename T>
bool ParseDecimal(const std::string& text, T& out) {
  T value{};
  if (!Extract(text, value, false)) {
    // An out-of-range extraction leaves the type's limit in value, so out is set to 0 explicitly
    // instead of being copied from it.
    out = 0;
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string ToString(int value) { return Decimal(value); }
std::string ToString(unsigned value) { return Decimal(value); }
std::string ToString(long value) { return Decimal(value); }
std::string ToString(unsigned long value) { return Decimal(value); }
std::string ToString(long long value) { return Decimal(value); }
std::string ToString(unsigned long long value) { return Decimal(value); }

std::string ToString(double value, int32_t precision, int32_t width) {
  std::ostringstream stream = OutStream();
  // fixed makes precision count decimals rather than significant digits; setw pads on the left by
  // default, so 3.5 with 2 and 8 gives four blanks, then 3.50.
  stream << std::fixed << std::setprecision(precision) << std::setw(width) << value;
  return stream.str();
}

std::string ToString(double value) {
  std::ostringstream stream = OutStream();
  // With neither fixed nor scientific set, precision 17 counts significant digits, which is enough
  // to tell any two doubles apart.
  stream << std::setprecision(17) << value;
  return stream.str();
}

// Decimal keeps the default precision of 6 significant digits, so the widening of 0.1f still
// prints as 0.1.
std::string ToString(float value) { return Decimal(static_cast<double>(value)); }

std::string ToHexString(uint8_t value) {
  std::ostringstream stream = OutStream();
  // The cast keeps uint8_t, a character type, from printing as a character.
  stream << std::uppercase << std::hex << std::setfill('0') << std::setw(2) << static_cast<unsigned>(value);
  return stream.str();
}

std::string ToHexString(long value) { return Hex64(static_cast<uint64_t>(value)); }
std::string ToHexString(unsigned long value) { return Hex64(value); }
std::string ToHexString(long long value) { return Hex64(static_cast<uint64_t>(value)); }
std::string ToHexString(unsigned long long value) { return Hex64(value); }

bool FromString(const std::string& text, int& out) { return ParseDecimal(text, out); }
bool FromString(const std::string& text, long& out) { return ParseDecimal(text, out); }
bool FromString(const std::string& text, long long& out) { return ParseDecimal(text, out); }
bool FromString(const std::string& text, float& out) { return ParseDecimal(text, out); }
bool FromString(const std::string& text, double& out) { return ParseDecimal(text, out); }

bool FromHexString(const std::string& text, int& out) {
  int value = 0;
  // On failure out keeps its old value, whereas ParseDecimal zeroes it.
  if (!Extract(text, value, true)) return false;
  out = value;
  return true;
}

std::string FolderOfPath(const std::string& path) {
  const std::string::size_type last = path.find_last_of("\\/");
  if (last == std::string::npos) return std::string();
  // For "\b.ini" last is 0, so substr(0, 0) gives the empty text.
  return path.substr(0, last);
}

bool FileExists(const std::string& path) {
  const uint32_t attributes = platform::FileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kAttributeDirectory) == 0;
}

bool FolderExists(const std::string& path) {
  const uint32_t attributes = platform::FileAttributes(path);
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kAttributeDirectory) != 0) {
    return true;
  }
  // This is reached both for a missing path and for a path that is a file.
  platform::DebugOutput("GetFileAttributes returned " + ToString(attributes));
  return false;
}

}  // namespace sorvik
