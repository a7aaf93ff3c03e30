#include "text/JsonNumberText.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sorvik::ws {
namespace {

// A decimal number: its significant digits without trailing zeros and the
// power of ten of the first digit.
struct Decimal {
  bool negative = false;
  int count = 0;
  int exponent = 0;
  // Room past the digits for the fixed-size copies of WritePlain.
  char digits[48];
};

// Reads to_chars' scientific form "-d.ddde-XX".
Decimal FromScientific(const char* p, const char* last) {
  Decimal d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;
  const bool negativeExponent = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int e = 0;
  for (; p < last; ++p) e = e * 10 + (*p - '0');
  d.exponent = negativeExponent ? -e : e;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

char* Copy(const char* from, int count, char* out) {
  std::memcpy(out, from, static_cast<size_t>(count));
  return out + count;
}

// Digits copied at once whatever their count, as one fixed-size move
// instead of a call into the C library; the writers' room covers the bytes
// past the text (kJsonNumberRoom).
constexpr size_t kDigitCopy = 24;

// The plain form (no exponent) of `count` digits whose first has the power
// of ten x, -5 < x < 17; no trailing zeros after the point, nor a bare
// point.
// REQUIRES: kDigitCopy + 17 bytes readable at digits.
char* WritePlain(const char* digits, int count, int x, char* out) {
  if (x < 0) {
    std::memcpy(out, "0.000000", 8);
    out += 1 - x;
    std::memcpy(out, digits, kDigitCopy);
    return out + count;
  }
  const int whole = x + 1;
  std::memcpy(out, digits, kDigitCopy);
  if (count <= whole) {
    std::memset(out + count, '0', 16);
    return out + whole;
  }
  out[whole] = '.';
  std::memcpy(out + whole + 1, digits + whole, kDigitCopy);
  return out + count + 1;
}

// printf's %.<precision>g of the value `d` holds exactly (with at most
// `precision` digits): exponent form below 1e-4 and from 10^precision on,
// else plain; no trailing zeros after the point, nor a bare point.
char* WriteGeneral(const Decimal& d, int precision, char* out) {
  if (d.negative) *out++ = '-';
  const int x = d.exponent;
  if (x < -4 || x >= precision) {
    *out++ = d.digits[0];
    if (d.count > 1) {
      *out++ = '.';
      out = Copy(d.digits + 1, d.count - 1, out);
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    const int magnitude = x < 0 ? -x : x;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  return WritePlain(d.digits, d.count, x, out);
}

// Rounds the shortest digits of a value (more than 15) to 15, half up.
// They round as the value itself does: a 15-digit rounding boundary lying
// between them and the value would be a shorter or closer text that reads
// back as the value. Only digits ending exactly on the boundary can round
// the other way, and then neither neighbour reads back within the
// tolerance, so the 17-digit text follows whichever way they round.
void RoundTo15(Decimal* d) {
  const bool up = d->digits[15] >= '5';
  d->count = 15;
  if (up) {
    int i = 14;
    for (; i >= 0 && d->digits[i] == '9'; --i) d->digits[i] = '0';
    if (i < 0) {
      d->digits[0] = '1';
      d->count = 1;
      ++d->exponent;
    } else {
      ++d->digits[i];
    }
  }
  while (d->count > 1 && d->digits[d->count - 1] == '0') --d->count;
}

// cJSON keeps 15 digits when they read back within one relative epsilon.
bool ReadsBack(const char* first, const char* last, double value) {
  double back = 0.0;
  const std::errc ec = std::from_chars(first, last, back).ec;
  // Past the largest double the C library reads an infinity, which
  // compares as within the tolerance.
  if (ec == std::errc::result_out_of_range && std::fabs(value) > 1.0) return true;
  if (ec != std::errc()) return false;
  const double larger = std::fabs(back) > std::fabs(value) ? std::fabs(back) : std::fabs(value);
  return std::fabs(back - value) <= larger * DBL_EPSILON;
}

char* WithPrecision(double value, int precision, char* out) {
  return std::to_chars(out, out + kJsonNumberTextMax, value, std::chars_format::general, precision).ptr;
}

constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The four digits of v < 10000, leading zeros included.
void WriteFour(uint32_t v, char* out) {
  std::memcpy(out, &kDigitPairs[2 * (v / 100)], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * (v % 100)], 2);
}

// The eight digits of v < 10^8, leading zeros included.
void WriteEight(uint32_t v, char* out) {
  WriteFour(v / 10000, out);
  WriteFour(v % 10000, out + 4);
}

// q * 10^shift as a Decimal. The digits of q < 10^18 come in groups that
// do not wait for each other, unlike a division per digit pair.
Decimal FromWhole(bool negative, uint64_t q, int shift) {
  char all[18];
  const uint64_t high = q / 100000000;
  std::memcpy(all, &kDigitPairs[2 * (high / 100000000)], 2);
  WriteEight(static_cast<uint32_t>(high % 100000000), all + 2);
  WriteEight(static_cast<uint32_t>(q % 100000000), all + 10);
  int first = 0;
  while (first < 17 && all[first] == '0') ++first;
  Decimal d;
  d.negative = negative;
  d.count = 18 - first;
  std::memcpy(d.digits, all + first, static_cast<size_t>(d.count));
  d.exponent = d.count - 1 + shift;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// printf's %.<precision>g of q * 10^shift, where q has `digits` digits
// (15 or 17, the precision) or is 10^digits after rounding up.
char* WriteRounded(bool negative, uint64_t q, int digits, int shift, char* out) {
  const uint64_t limit = digits == 15 ? 1000000000000000ull : 100000000000000000ull;
  if (q >= limit) {
    q /= 10;
    ++shift;
  }
  const int x = digits - 1 + shift;
  if (x < -4 || x >= digits) return WriteGeneral(FromWhole(negative, q, shift), digits, out);
  // Eighteen digits, leading zeros included, then the room WritePlain
  // reads past them.
  char all[18 + kDigitCopy + 24];
  const uint64_t high = q / 100000000;
  std::memcpy(all, &kDigitPairs[2 * (high / 100000000)], 2);
  WriteEight(static_cast<uint32_t>(high % 100000000), all + 2);
  WriteEight(static_cast<uint32_t>(q % 100000000), all + 10);
  const char* first = all + 18 - digits;
  int count = digits;
  while (count > 1 && first[count - 1] == '0') --count;
  if (negative) *out++ = '-';
  return WritePlain(first, count, x, out);
}

using Wide = unsigned __int128;

// 5^k for k up to 27, the largest below 2^64.
constexpr int kMaxFivePower = 27;

constexpr auto kFivePowers = [] {
  std::array<uint64_t, kMaxFivePower + 1> powers{};
  uint64_t p = 1;
  for (uint64_t& power : powers) {
    power = p;
    p *= 5;
  }
  return powers;
}();

constexpr uint64_t kTen16 = 10000000000000000ull;
constexpr uint64_t kTen17 = 100000000000000000ull;

// The leading 17 digits of a positive float m * 2^e (m < 2^24, e < 0):
// whole = floor(value * 10^k) with 10^16 <= whole < 10^17, and the part
// below it as rest / 2^bits. Made by one multiplication (value * 10^k =
// m * 5^k * 2^(e + k)) instead of dividing the long exact value. False for
// values below about 1e-11, whose 5^k does not fit 64 bits.
struct Leading17 {
  uint64_t whole = 0;
  uint64_t rest = 0;
  int bits = 0;
  int k = 0;
};

bool LeadingDigits(uint32_t m, int e, Leading17* out) {
  // floor(log10) of the value from its bit length; one digit too few or
  // too many is put right below.
  const int log2 = 31 - __builtin_clz(m) + e;
  int k = 16 - ((log2 * 1233) >> 12);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (k < 0 || k > kMaxFivePower) return false;
    const Wide scaled = Wide{m} * kFivePowers[static_cast<size_t>(k)];
    const int shift = e + k;
    Leading17 r;
    r.k = k;
    if (shift >= 0) {
      // Whole digits only: nothing lies below them.
      if (shift >= 64 || (scaled << shift) >= kTen17 * Wide{10}) {
        --k;
        continue;
      }
      r.whole = static_cast<uint64_t>(scaled << shift);
    } else {
      if (-shift >= 64) return false;
      r.bits = -shift;
      r.whole = static_cast<uint64_t>(scaled >> r.bits);
      r.rest = static_cast<uint64_t>(scaled) & ((uint64_t{1} << r.bits) - 1);
    }
    if (r.whole >= kTen17) {
      --k;
    } else if (r.whole < kTen16) {
      ++k;
    } else {
      *out = r;
      return true;
    }
  }
  return false;
}

}  // namespace

char* WriteJsonFloat(float value, char* out) {
  const double widened = value;
  if (!std::isfinite(value) || widened == std::trunc(widened) || std::fabs(widened) < DBL_MIN) {
    return WriteJsonNumber(widened, out);
  }
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t m = bits & 0x7FFFFF;
  int e = field == 0 ? -149 : field - 150;
  if (field != 0) m |= 0x800000;
  // Not whole, so e < 0.
  Leading17 lead;
  if (!LeadingDigits(m, e, &lead)) return WriteJsonNumber(widened, out);
  const bool negative = value < 0.0f;
  const uint64_t q17 = lead.whole;
  const int shift17 = -lead.k;

  // Rounded to 15 digits, half to even as printf rounds.
  const uint64_t tail = q17 % 100;
  const uint64_t q15 = q17 / 100;
  const bool up15 = tail > 50 || (tail == 50 && (lead.rest != 0 || (q15 & 1) != 0));
  const double below = static_cast<double>(lead.rest) / static_cast<double>(uint64_t{1} << lead.bits);
  const double miss = up15 ? static_cast<double>(100 - tail) - below : static_cast<double>(tail) + below;
  // Fifteen digits read back within the tolerance only when they lie
  // within 1.5 epsilon of the value (one for the tolerance, half for the
  // rounding of the read); the exact test is left for those that come
  // close, and exact digits need none.
  if (miss <= 1.5 * DBL_EPSILON * static_cast<double>(q17 + 1) * (1 + 1e-9)) {
    char* end = WriteRounded(negative, q15 + (up15 ? 1 : 0), 15, shift17 + 2, out);
    if (miss == 0.0 || ReadsBack(out, end, widened)) return end;
  }
  const uint64_t half = lead.bits > 0 ? uint64_t{1} << (lead.bits - 1) : 0;
  const bool up17 = lead.bits > 0 && (lead.rest > half || (lead.rest == half && (q17 & 1) != 0));
  return WriteRounded(negative, q17 + (up17 ? 1 : 0), 17, shift17, out);
}

char* WriteJsonNumber(double value, char* out) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  // Whole numbers of the int range print as integers by the rule; this is
  // only the quick way there. Negative zero keeps its sign.
  if (value >= INT_MIN && value <= INT_MAX && !(value == 0.0 && std::signbit(value))) {
    const int whole = static_cast<int>(value);
    if (static_cast<double>(whole) == value) return std::to_chars(out, out + kJsonNumberTextMax, whole).ptr;
  }
  if (std::fabs(value) < DBL_MIN) {
    // Below the normal range a double holds fewer digits, so its shortest
    // text says nothing about the 15-digit one.
    char* end = WithPrecision(value, 15, out);
    return ReadsBack(out, end, value) ? end : WithPrecision(value, 17, out);
  }
  // The shortest digits that read back exactly. A normal double's rounding
  // interval is narrower than half a step of the 15th digit, so up to 15
  // shortest digits are also the value rounded to 15 digits.
  char scientific[32];
  const char* last =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const Decimal shortest = FromScientific(scientific, last);
  if (shortest.count <= 15) return WriteGeneral(shortest, 15, out);

  Decimal rounded = shortest;
  RoundTo15(&rounded);
  char* end = WriteGeneral(rounded, 15, out);
  if (ReadsBack(out, end, value)) return end;
  // Seventeen shortest digits are the value rounded to 17 digits.
  return shortest.count == 17 ? WriteGeneral(shortest, 17, out) : WithPrecision(value, 17, out);
}

}  // namespace sorvik::ws
