// Number/text conversions and file tests shared by every deliverable.
//
// Texts are byte strings (one byte per character). Every conversion runs on a
// fresh string stream in the classic locale, so the process-wide locale never
// changes a digit, a separator or a grouping.
//
// The integer overloads cover every standard integer type of 32 and 64 bits
// by its exact type, so a caller passing int, long, long long, unsigned or
// uint64_t never meets an ambiguous call.
//
// Thread-safety: every function is safe to call from any number of threads
// at once; none keeps state between calls.
#ifndef SORVIK_COMMON_NUMBER_TEXT_H_
#define SORVIK_COMMON_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace sorvik {

// Decimal text of the value ("-7", "4294967295").
std::string ToString(int value);
std::string ToString(unsigned value);
std::string ToString(long value);
std::string ToString(unsigned long value);
std::string ToString(long long value);
std::string ToString(unsigned long long value);

// Fixed notation with `precision` decimals, right-aligned with blanks in a
// field of `width` characters (wider values are not cut):
// ToString(3.5, 2, 8) == "    3.50".
std::string ToString(double value, int32_t precision, int32_t width);

// General notation with 17 significant digits (exponent form when the decimal
// exponent is below -4 or at least 17; trailing zeros dropped):
// ToString(0.1) == "0.10000000000000001", ToString(100.0) == "100".
std::string ToString(double value);

// The value widened to double, in general notation with 6 significant
// digits: ToString(0.1f) == "0.1".
std::string ToString(float value);

// Two upper-case hexadecimal digits, zero-filled: 10 -> "0A".
std::string ToHexString(uint8_t value);

// Sixteen upper-case hexadecimal digits, zero-filled; a signed value shows
// its bits as unsigned: -1 -> "FFFFFFFFFFFFFFFF".
// REQUIRES: a 32-bit argument is cast to uint8_t or to a 64-bit type first
// (a plain int is deliberately ambiguous between the two forms).
std::string ToHexString(long value);
std::string ToHexString(unsigned long value);
std::string ToHexString(long long value);
std::string ToHexString(unsigned long long value);

// Decimal (integers) or floating-point parse of the first value in `text`,
// after leading white space; what follows the value is ignored ("12 abc" and
// "12abc" give 12).
// On success stores the value in `out` and returns true. On failure (no
// value, or one out of the type's range) stores 0 in `out` and returns false.
bool FromString(const std::string& text, int& out);
bool FromString(const std::string& text, long& out);
bool FromString(const std::string& text, long long& out);
bool FromString(const std::string& text, float& out);
bool FromString(const std::string& text, double& out);

// Hexadecimal parse (digits 0-9, a-f, A-F) of the first value in `text`,
// after leading white space: "1A" and "1a" give 26.
// On success stores the value in `out` and returns true. On failure returns
// false and leaves `out` unchanged, so a caller can preset it to a value no
// reply carries and see whether it changed.
bool FromHexString(const std::string& text, int& out);

// The text before the last separator ('\' or '/') of `path`; empty when there
// is none or the only one is the first character:
// "C:\a\b.ini" -> "C:\a", "b.ini" -> "", "\b.ini" -> "".
std::string FolderOfPath(const std::string& path);

// True when `path` names an existing entry that is not a folder.
bool FileExists(const std::string& path);

// True when `path` names an existing folder. Otherwise logs
// "GetFileAttributes returned <attributes>" (unsigned decimal; 4294967295
// when the path cannot be examined) and returns false.
bool FolderExists(const std::string& path);

}  // namespace sorvik

#endif  // SORVIK_COMMON_NUMBER_TEXT_H_
