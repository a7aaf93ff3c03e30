// The reply texts made without cJSON's printer must be byte for byte what
// it (and libb64, line breaks taken out) would have made: JSON numbers over
// random, edge and whole-numbered doubles and floats, and base64 of every
// short length and a long buffer.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/JsonReply.h"
#include "text/Base64Text.h"
#include "text/JsonNumberText.h"

extern "C" {
#include <b64/cencode.h>
}

namespace sorvik::ws {
namespace {

// Prints the value with cJSON's own printer, unformatted, into a 64-byte buffer, and fails the
// test if that print does not succeed; the result is the reference text every comparison below
// expects.
std::string ByCJson(double value) {
  JsonPtr item(cJSON_CreateNumber(value));
  char text[64];
  EXPECT_TRUE(cJSON_PrintPreallocated(item.get(), text, sizeof text, false));
  return text;
}

// The string is built from the buffer and what WriteJsonNumber returns, so the written text needs
// no terminating null.
std::string Ours(double value) {
  char text[kJsonNumberRoom];
  return std::string(text, WriteJsonNumber(value, text));
}

// Same as Ours but through the float writer; its expected text is cJSON's print of the float
// widened to double.
std::string OursFloat(float value) {
  char text[kJsonNumberRoom];
  return std::string(text, WriteJsonFloat(value, text));
}

// One family of test values: a label for failure messages, a generator drawing from the shared
// engine, and how many values to draw.
struct NumberSource {
  const char* name;
  std::function<double(std::mt19937_64&)> next;
  int count;
};

// Reinterprets all 64 bits as a double, so every pattern can occur, including NaNs, infinities,
// subnormals and negative zero.
double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Every source draws from one engine with a fixed seed, so a failure repeats on the next run with
// the same library.
TEST(JsonNumberText, SameTextAsCJsonForRandomValues) {
  const NumberSource sources[] = {
      {"any double", [](std::mt19937_64& g) { return FromBits(g()); }, 40000},
      {"any float", [](std::mt19937_64& g) { return double{FloatFromBits(static_cast<uint32_t>(g()))}; }, 40000},
      {"doubles of spectra", [](std::mt19937_64& g) { return std::uniform_real_distribution<double>(0.0, 1000.0)(g); },
       20000},
      {"floats of spectra",
       [](std::mt19937_64& g) { return double{std::uniform_real_distribution<float>(0.0f, 1000.0f)(g)}; }, 20000},
      {"whole numbers of every size",
       [](std::mt19937_64& g) {
         // Shifting a 64-bit draw right by 0 to 63 leaves 1 to 64 significant bits; a shift of 60
         // gives 0 to 15. Values above 53 bits round when converted, which tests large whole
         // doubles. A further draw picks the sign.
         const double whole = static_cast<double>(g() >> (g() % 64));
         return (g() & 1) ? whole : -whole;
       },
       20000},
      // Values whose decimal expansion ends in a 5 close behind the 15th
      // and 17th digit, where rounding ties.
      {"fine binary fractions",
       [](std::mt19937_64& g) {
         // An odd 53-bit integer is exact as a double and uses the full precision; scaling by 2^-1
         // to 2^-12 keeps it exact.
         return std::ldexp(static_cast<double>((g() >> 11) | 1), -1 - static_cast<int>(g() % 12));
       },
       20000},
      {"any scale",
       [](std::mt19937_64& g) {
         // A 53-bit mantissa, possibly zero, scaled by 2^-1130 to 2^1069: the top reaches 2^1122,
         // beyond the double range, so ldexp yields infinity there, and the bottom falls to
         // subnormals or zero.
         return std::ldexp(static_cast<double>(g() >> 11), static_cast<int>(g() % 2200) - 1130);
       },
       20000},
  };
  std::mt19937_64 g(20);
  for (const NumberSource& source : sources) {
    int mismatches = 0;
    // The count resets for each source, so each family reports at most five mismatches and stops
    // drawing after its fifth.
    for (int i = 0; i < source.count && mismatches < 5; ++i) {
      const double value = source.next(g);
      const std::string expected = ByCJson(value);
      if (Ours(value) != expected) {
        ++mismatches;
        // Hexfloat shows the exact bits of the failing value, so it can be fed back into a test.
        ADD_FAILURE() << source.name << ": " << std::hexfloat << value << " gives " << Ours(value) << ", cJSON "
                      << expected;
      }
    }
  }
}

// The float writer is checked against cJSON printing the float exactly widened to double, so a
// float must give its double's text, not a shorter text of its own.
TEST(JsonNumberText, FloatsGiveTheTextOfTheirDouble) {
  std::mt19937_64 g(32);
  // Fixed cases: both zeros, the smallest subnormal and normal floats, the largest float, epsilon,
  // 2^24, NaN and infinity.
  std::vector<float> values = {0.0f,           -0.0f,        0.1f,        0.5f,        1.5f,    1e-7f,
                               4.76837158e-7f, 1e-6f,        1e7f,        16777216.0f, 3e9f,    FLT_MAX,
                               FLT_MIN,        FLT_TRUE_MIN, FLT_EPSILON, NAN,         INFINITY};
  // Each round adds four values: any bit pattern, a uniform value below 1000, a long binary
  // fraction and a ratio of small integers.
  for (int i = 0; i < 40000; ++i) {
    values.push_back(FloatFromBits(static_cast<uint32_t>(g())));
    values.push_back(std::uniform_real_distribution<float>(0.0f, 1000.0f)(g));
    // Many digits behind the point, where the exact value is long.
    values.push_back(std::ldexp(static_cast<float>(g() >> 40 | 1), -static_cast<int>(g() % 70)));
    // Normalised spectra: small whole numbers over waveform counts.
    values.push_back(static_cast<float>(g() % 1000) * (1.0f / static_cast<float>(1 + g() % 999)));
  }
  // Float powers of ten from 10^-45, which falls in the subnormals, to 10^38 near the top of the
  // range, each with its neighbour on either side and its half.
  for (int p = -45; p <= 38; ++p) {
    const float v = std::pow(10.0f, static_cast<float>(p));
    values.insert(values.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, INFINITY), 0.5f * v});
  }
  int mismatches = 0;
  for (size_t i = 0; i < values.size() && mismatches < 5; ++i) {
    // Odd positions are negated so both signs are covered across every group.
    const float v = (i & 1) ? -values[i] : values[i];
    if (OursFloat(v) != ByCJson(v)) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << v << " gives " << OursFloat(v) << ", cJSON " << ByCJson(v);
    }
  }
}

TEST(JsonNumberText, SameTextAsCJsonAtTheEdges) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                0.3,
                                2.0 / 3,
                                0.1f,
                                1e-4,
                                1e-5,
                                1e15,
                                1e16,
                                1e17,
                                1e21,
                                123456789012345.0,
                                1234567890123456.0,
                                999999999999999.9,
                                9007199254740993.0,
                                1125899906842624.25,
                                1125899906842624.75,
                                INT_MAX,
                                INT_MIN,
                                2147483648.0,
                                -2147483649.0,
                                2147483647.5,
                                -2147483648.5,
                                DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                DBL_EPSILON,
                                FLT_MAX,
                                FLT_MIN,
                                std::nan(""),
                                INFINITY,
                                -INFINITY};
  // 10^-330 underflows to zero and 9.5e308 or 5e308 overflow to infinity, so the loop also covers
  // both ends of the range.
  for (int p = -330; p <= 308; ++p) {
    const double v = std::pow(10.0, p);
    values.insert(values.end(), {v, 5 * v, 0.5 * v, 9.5 * v});
  }
  // The original length is fixed first, because the loop appends to the same vector and would
  // otherwise never end; index access stays valid after reallocation.
  const size_t plain = values.size();
  for (size_t i = 0; i < plain; ++i) {
    values.push_back(-values[i]);
    // The doubles one step above and below each value, where the shortest exact text is longest.
    values.push_back(std::nextafter(values[i], INFINITY));
    values.push_back(std::nextafter(values[i], -INFINITY));
  }
  for (double v : values) EXPECT_EQ(Ours(v), ByCJson(v)) << std::hexfloat << v;
}

// The buffer of 2n+8 leaves room beyond the 4/3 growth of base64 for libb64's line breaks and its
// end block; the breaks are then erased to match the unbroken text.
std::string ByLibB64(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 8, '\0');
  base64_encodestate state;
  base64_init_encodestate(&state);
  int written = base64_encode_block(bytes.data(), static_cast<int>(bytes.size()), out.data(), &state);
  // The end block writes the last one or two pending bytes with '=' padding; the counts of both
  // calls together give the text's length.
  written += base64_encode_blockend(out.data() + written, &state);
  out.resize(static_cast<size_t>(written));
  std::erase(out, '\n');
  return out;
}

// WriteBase64 must end exactly where Base64Length predicted, so a wrong length prediction fails
// here even when the text matches.
std::string OursBase64(const std::string& bytes) {
  std::string out(Base64Length(bytes.size()), '\0');
  EXPECT_EQ(WriteBase64(bytes.data(), bytes.size(), out.data()), out.data() + out.size());
  return out;
}

TEST(Base64Text, SameTextAsLibB64) {
  std::mt19937_64 g(64);
  std::vector<std::string> inputs;
  // Lengths 0 to 200 give every remainder modulo 3 many times over and cross libb64's line breaks
  // repeatedly.
  for (size_t length = 0; length <= 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(g());
    inputs.push_back(bytes);
  }
  std::string all(size_t{1} << 20, '\0');
  // The first 256 bytes are every byte value in order, so each one is encoded at least once; the
  // rest are random.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i < 256 ? i : g());
  inputs.push_back(all);
  // 2^20 leaves a remainder of 1 modulo 3 (two '=' of padding), and one byte less leaves none.
  inputs.push_back(all.substr(1));
  for (const std::string& bytes : inputs) EXPECT_EQ(OursBase64(bytes), ByLibB64(bytes)) << bytes.size() << " bytes";
}

}  // namespace
}  // namespace sorvik::ws
