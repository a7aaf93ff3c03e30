#include "JsonNumberText.h"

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
  char digits[24];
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
  if (x < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -x - 1; ++i) *out++ = '0';
    return Copy(d.digits, d.count, out);
  }
  const int whole = x + 1;
  if (d.count <= whole) {
    out = Copy(d.digits, d.count, out);
    for (int i = d.count; i < whole; ++i) *out++ = '0';
    return out;
  }
  out = Copy(d.digits, whole, out);
  *out++ = '.';
  return Copy(d.digits + whole, d.count - whole, out);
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

using Wide = unsigned __int128;

constexpr int kMaxWideDigits = 39;

constexpr Wide Power(Wide base, int exponent) {
  Wide p = 1;
  for (int i = 0; i < exponent; ++i) p *= base;
  return p;
}

constexpr Wide kPow10[kMaxWideDigits] = {
    Power(10, 0),  Power(10, 1),  Power(10, 2),  Power(10, 3),  Power(10, 4),  Power(10, 5),  Power(10, 6),
    Power(10, 7),  Power(10, 8),  Power(10, 9),  Power(10, 10), Power(10, 11), Power(10, 12), Power(10, 13),
    Power(10, 14), Power(10, 15), Power(10, 16), Power(10, 17), Power(10, 18), Power(10, 19), Power(10, 20),
    Power(10, 21), Power(10, 22), Power(10, 23), Power(10, 24), Power(10, 25), Power(10, 26), Power(10, 27),
    Power(10, 28), Power(10, 29), Power(10, 30), Power(10, 31), Power(10, 32), Power(10, 33), Power(10, 34),
    Power(10, 35), Power(10, 36), Power(10, 37), Power(10, 38)};

// A float's odd mantissa has at most 24 bits, so m * 5^k stays below 2^128
// up to k = 44.
constexpr int kMaxFivePower = 44;

int DigitCount(Wide n) {
  // From the bit length (log10 2 is about 1233 / 4096), which leaves at
  // most one digit to count.
  const uint64_t high = static_cast<uint64_t>(n >> 64);
  const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(static_cast<uint64_t>(n) | 1);
  const int d = (bits * 1233) >> 12;
  return d + (n >= kPow10[d] ? 1 : 0);
}

// The exact value of a positive finite float as n * 10^z with n a whole
// number; false when n would not fit 128 bits (very small values).
bool ExactDecimal(float f, Wide* n, int* z) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  uint32_t m = bits & 0x7FFFFF;
  int e = field == 0 ? -149 : field - 150;
  if (field != 0) m |= 0x800000;
  const int zeros = __builtin_ctz(m);
  m >>= zeros;
  e += zeros;
  if (e >= 0) {
    *n = Wide{m} << e;
    *z = 0;
    return true;
  }
  if (-e > kMaxFivePower) return false;
  *n = Wide{m} * Power(5, -e);
  *z = e;
  return true;
}

// q * 10^shift as a Decimal.
Decimal FromWhole(bool negative, uint64_t q, int shift) {
  Decimal d;
  d.negative = negative;
  d.count = static_cast<int>(std::to_chars(d.digits, d.digits + sizeof d.digits, q).ptr - d.digits);
  d.exponent = d.count - 1 + shift;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

}  // namespace

char* WriteJsonFloat(float value, char* out) {
  const double widened = value;
  if (!std::isfinite(value) || widened == std::trunc(widened) || std::fabs(widened) < DBL_MIN) {
    return WriteJsonNumber(widened, out);
  }
  Wide n = 0;
  int z = 0;
  if (!ExactDecimal(std::fabs(value), &n, &z)) return WriteJsonNumber(widened, out);
  const bool negative = value < 0.0f;
  const int digits = DigitCount(n);
  if (digits <= 15) return WriteGeneral(FromWhole(negative, static_cast<uint64_t>(n), z), 15, out);

  // The leading (up to) 17 digits, and what lies below them as a part of
  // one unit of the last.
  uint64_t q17 = 0;
  Wide rest = 0;
  Wide step = 1;
  if (digits <= 17) {
    q17 = static_cast<uint64_t>(n);
  } else if (digits <= 19) {
    const uint64_t narrow = static_cast<uint64_t>(n);
    const uint64_t narrowStep = static_cast<uint64_t>(kPow10[digits - 17]);
    step = narrowStep;
    q17 = narrow / narrowStep;
    rest = narrow % narrowStep;
  } else {
    step = kPow10[digits - 17];
    q17 = static_cast<uint64_t>(n / step);
    rest = n % step;
  }
  const int lead = digits < 17 ? digits : 17;
  const int shift17 = z + digits - lead;

  // Rounded to 15 digits, half to even as printf rounds.
  const int drop = lead - 15;
  const uint64_t unit = drop == 1 ? 10 : 100;
  const uint64_t tail = q17 % unit;
  const uint64_t q15 = q17 / unit;
  const bool up15 = tail > unit / 2 || (tail == unit / 2 && (rest != 0 || (q15 & 1) != 0));
  const double below = static_cast<double>(rest) / static_cast<double>(step);
  const double miss = up15 ? static_cast<double>(unit - tail) - below : static_cast<double>(tail) + below;
  // Fifteen digits read back within the tolerance only when they lie
  // within about 1.5 epsilon of the value; the exact test is left for
  // those that come close.
  if (miss <= 2 * DBL_EPSILON * static_cast<double>(q17)) {
    char* end = WriteGeneral(FromWhole(negative, q15 + (up15 ? 1 : 0), shift17 + drop), 15, out);
    if (ReadsBack(out, end, widened)) return end;
  }
  const bool up17 = rest > step / 2 || (rest == step / 2 && rest != 0 && (q17 & 1) != 0);
  return WriteGeneral(FromWhole(negative, q17 + (up17 ? 1 : 0), shift17), 17, out);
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
