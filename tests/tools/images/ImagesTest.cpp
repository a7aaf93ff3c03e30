// False-colour images and palettes through the exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QxToolDll.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Colour = std::array<unsigned char, 3>;

// NaN and infinity for the special-value cases.
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Third argument 0 and flag false read the plain entry (DocumentedExamples shows these are the
// shift and invert). A failed call is reported and leaves the colour zeroed.
Colour PaletteEntry(int palette, int entry) {
  Colour c{};
  EXPECT_EQ(_QxImageGetPaletteRGB(palette, static_cast<unsigned char>(entry), 0, false, c.data()), QxSuccess);
  return c;
}

// One palette-mode pixel per value; the pixels' three bytes each.
std::vector<Colour> RenderPalette(std::vector<float> values, int palette, std::vector<float> minMax = {},
                                  unsigned char shift = 0, unsigned char invert = 0, float gamma = 1.0f,
                                  const unsigned char* colors = nullptr) {
  // The image is pre-filled with 0xEE so unwritten bytes stay visible. Height is 1 and width is
  // the value count. shift, invert and gamma go in as single values by address, and an empty
  // minMax becomes nullptr, meaning the range comes from the data.
  Bytes image(values.size() * 3, 0xEE);
  const QxRetVal rc = _QxGenerateImageData(static_cast<int>(values.size()), 1, values.data(), palette, &shift, &invert,
                                           minMax.empty() ? nullptr : minMax.data(), &gamma,
                                           const_cast<unsigned char*>(colors), image.data());
  EXPECT_EQ(rc, QxSuccess);
  std::vector<Colour> pixels(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Palette modes write three bytes per pixel, in order.
    pixels[i] = {image[3 * i], image[3 * i + 1], image[3 * i + 2]};
  }
  return pixels;
}

TEST(Images, DocumentedExamples) {
  struct Case {
    const char* what;
    unsigned char shift;
    unsigned char invert;
    int entry;
  };
  // 0.5 in 0..1 lands on entry 128; shift 10 moves it to 138; invert gives 255 - 128 = 127.
  // Palette 0 is a grey ramp, so the entry shows in all three bytes.
  const Case cases[] = {{"0.5 in 0..1", 0, 0, 128}, {"shifted by 10", 10, 0, 138}, {"inverted", 0, 1, 127}};
  for (const Case& c : cases) {
    const std::vector<Colour> px = RenderPalette({0.5f}, 0, {0.0f, 1.0f}, c.shift, c.invert);
    const unsigned char e = static_cast<unsigned char>(c.entry);
    EXPECT_EQ(px[0], (Colour{e, e, e})) << c.what;
  }
  // With gamma 2, 0.25 gives 0.0625 * 255 = 15.94, which rounds to 16; back, sqrt(16 / 255) ≈
  // 0.2505.
  EXPECT_EQ(_QxImageValue2PaletteOffset(0.25, 0, 1, 2), 16);
  EXPECT_NEAR(_QxImagePaletteOffset2Value(16, 0, 1, 2), 0.2505, 1e-4);
  // Offset 0 maps to the minimum and offset 255 to the maximum of the range.
  EXPECT_EQ(_QxImagePaletteOffset2Value(0, 3, 7, 2), 3.0);
  EXPECT_DOUBLE_EQ(_QxImagePaletteOffset2Value(255, 3, 7, 2), 7.0);

  // Entry 200 shifted by 100 wraps to (200 + 100) % 256 = 44; inverting after the shift gives 255
  // - 44 = 211.
  for (int palette : {0, 9}) {
    Colour c{};
    EXPECT_EQ(_QxImageGetPaletteRGB(palette, 200, 100, false, c.data()), QxSuccess);
    EXPECT_EQ(c, PaletteEntry(palette, 44)) << palette;
    EXPECT_EQ(_QxImageGetPaletteRGB(palette, 200, 100, true, c.data()), QxSuccess);
    EXPECT_EQ(c, PaletteEntry(palette, 211)) << palette;
  }
}

TEST(Images, PaletteReferenceEntries) {
  // Entries 0, 128 and 255 of each palette, stored blue, green, red.
  const Colour reference[12][3] = {
      {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}},   {{1, 1, 253}, {253, 253, 1}, {7, 1, 253}},
      {{144, 2, 123}, {177, 186, 57}, {91, 235, 209}}, {{133, 0, 120}, {126, 208, 73}, {91, 150, 249}},
      {{4, 4, 4}, {63, 142, 0}, {255, 255, 255}},      {{127, 0, 0}, {121, 255, 124}, {0, 0, 127}},
      {{0, 0, 10}, {0, 91, 255}, {255, 255, 255}},     {{84, 1, 68}, {141, 145, 33}, {37, 232, 254}},
      {{78, 35, 0}, {121, 124, 125}, {56, 233, 255}},  {{135, 8, 13}, {120, 72, 204}, {34, 250, 241}},
      {{4, 0, 0}, {122, 55, 183}, {192, 254, 253}},    {{227, 218, 227}, {55, 20, 48}, {226, 218, 227}},
  };
  // Palettes 0 to 11 are valid; 12 and -1 are refused further down.
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(PaletteEntry(p, 0), reference[p][0]) << "palette " << p;
    EXPECT_EQ(PaletteEntry(p, 128), reference[p][1]) << "palette " << p;
    EXPECT_EQ(PaletteEntry(p, 255), reference[p][2]) << "palette " << p;
  }
  // Palette 0 is the grey ramp (e, e, e), and every byte of palette 1 stays within 1..253.
  for (int e = 0; e < 256; ++e) {
    EXPECT_EQ(PaletteEntry(0, e),
              (Colour{static_cast<unsigned char>(e), static_cast<unsigned char>(e), static_cast<unsigned char>(e)}));
    for (unsigned char v : PaletteEntry(1, e)) {
      EXPECT_TRUE(v >= 1 && v <= 253) << "hue wheel entry " << e;
    }
  }
  // Pre-filled with 9s so the test can show that refused calls wrote nothing.
  Colour c{9, 9, 9};
  EXPECT_EQ(_QxImageGetPaletteRGB(12, 0, 0, false, c.data()), QxOutOfBounds);
  EXPECT_EQ(_QxImageGetPaletteRGB(-1, 0, 0, false, c.data()), QxOutOfBounds);
  // A null output pointer gives QxError, while a bad palette number gives QxOutOfBounds.
  EXPECT_EQ(_QxImageGetPaletteRGB(3, 0, 0, false, nullptr), QxError);
  EXPECT_EQ(c, (Colour{9, 9, 9}));
}

TEST(Images, SpecialValuesTakeTheirColours) {
  // Below 10,20,30; above 40,50,60; not a number 70,80,90; written reversed.
  const unsigned char colors[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  const Colour below{30, 20, 10}, above{60, 50, 40}, nan{90, 80, 70};
  // Without a colours array, NaN is drawn grey in palette mode, values above the range white and
  // values below it black, as the "default colours" case checks.
  const Colour grey{127, 127, 127};
  struct Case {
    const char* what;
    std::vector<float> values;
    std::vector<float> minMax;  // empty: from the data
    const unsigned char* colors;
    std::vector<Colour> expected;
  };
  // Range from the data: NaN is skipped, an infinite end makes finite values fall back to the NaN
  // colour, a zero-width range gives the NaN colour, and a range of width 6e38, beyond float's
  // largest value of about 3.4e38, leaves only its minimum with a level.
  const Case cases[] = {
      {"given range",
       {kNan, kInf, -kInf, 2.0f, -1.0f, 0.5f},
       {0, 1},
       colors,
       {nan, above, below, above, below, PaletteEntry(7, 128)}},
      {"default colours", {kNan, 2.0f, -1.0f}, {0, 1}, nullptr, {grey, {255, 255, 255}, {0, 0, 0}}},
      {"+inf at the top of the data range", {kInf, 0.0f, kNan}, {}, colors, {above, PaletteEntry(7, 0), nan}},
      // The data range reaches -inf: a finite value has no level.
      {"-inf at the bottom of the data range", {1.0f, -kInf}, {}, colors, {nan, below}},
      {"range from the data ignores NaN",
       {kNan, 2.0f, 4.0f, 3.0f, kNan},
       {},
       nullptr,
       {grey, PaletteEntry(7, 0), PaletteEntry(7, 255), PaletteEntry(7, 128), grey}},
      {"all equal", {3.0f, 3.0f, 3.0f}, {}, nullptr, {grey, grey, grey}},
      {"all equal, own colour", {3.0f, 3.0f}, {}, colors, {nan, nan}},
      {"range beyond the float range", {1e38f, 3e38f, -3e38f}, {-3e38f, 3e38f}, colors, {nan, nan, PaletteEntry(7, 0)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderPalette(c.values, 7, c.minMax, 0, 0, 1.0f, c.colors), c.expected) << c.what;
  }
  // The offset export: NaN gives 127, a value equal to an empty range gives 255, and a value below
  // the range clamps to 0.
  EXPECT_EQ(_QxImageValue2PaletteOffset(std::nan(""), 0, 1, 1), 127);
  EXPECT_EQ(_QxImageValue2PaletteOffset(0.0, -1e300, 1e300, 1), 127);
  EXPECT_EQ(_QxImageValue2PaletteOffset(5.0, 5.0, 5.0, 1), 255);
  EXPECT_EQ(_QxImageValue2PaletteOffset(-1.0, 0, 1, 1), 0);
}

TEST(Images, GammaLevels) {
  std::vector<float> values;
  // 201 evenly spaced values from 0 to 1, in steps of 0.005.
  for (int k = 0; k <= 200; ++k) {
    values.push_back(static_cast<float>(k) / 200.0f);
  }
  const std::vector<Colour> px = RenderPalette(values, 0, {0.0f, 1.0f}, 0, 0, 2.0f);
  for (size_t k = 0; k < values.size(); ++k) {
    // The expected level is v^2 * 255 in float, rounded half up; e.g. 0.5 → 63.75 → 64. The image
    // path and the offset export must both give it.
    const float level = std::pow(values[k], 2.0f) * 255.0f;
    const int expected = static_cast<int>(static_cast<double>(level) + 0.5);
    EXPECT_EQ(px[k][0], expected) << values[k];
    EXPECT_EQ(_QxImageValue2PaletteOffset(values[k], 0, 1, 2), expected) << values[k];
  }
}

// Planes of a 3 x 2 image in modes -1 and -2: plane c, pixel i holds
// (6c + i) / 30, so every byte names its plane and pixel.
TEST(Images, ChannelModesPlaceEveryPlane) {
  const int width = 3, height = 2, pixels = 6;
  for (int mode : {-1, -2}) {
    // Mode -1 reads three planes and mode -2 four; data is plane after plane, and the largest
    // value (4 * 6 - 1) / 30 stays below 1.
    const int planes = mode == -1 ? 3 : 4;
    std::vector<float> data(planes * pixels);
    for (int k = 0; k < planes * pixels; ++k) {
      data[k] = static_cast<float>(k) / 30.0f;
    }
    // The NaN must come out as byte 0, not as a level.
    data[planes * pixels - 1] = kNan;  // the last plane's last pixel
    std::vector<float> minMax;
    for (int c = 0; c < planes; ++c) {
      // One min/max pair per plane.
      minMax.insert(minMax.end(), {0.0f, 1.0f});
    }
    // Only plane 1 is shifted (by 5) and only plane 2 is inverted, so a swapped plane shows up.
    unsigned char shift[4] = {0, 5, 0, 0};
    unsigned char invert[4] = {0, 0, 1, 0};
    // One byte beyond the image acts as a guard and must stay 0xEE.
    Bytes image(pixels * planes + 1, 0xEE);
    ASSERT_EQ(_QxGenerateImageData(width, height, data.data(), mode, shift, invert, minMax.data(), nullptr, nullptr,
                                   image.data()),
              QxSuccess);
    for (int c = 0; c < planes; ++c) {
      for (int i = 0; i < pixels; ++i) {
        const float v = data[c * pixels + i];
        int expected = 0;  // the default not-a-number colour of these modes
        if (!std::isnan(v)) {
          // E.g. plane 1 pixel 0: v = 6 / 30 = 0.2, giving 0.2 * 255 = 51, plus 5 = 56.
          expected = (shift[c] + static_cast<int>(static_cast<double>(v * 255.0f) + 0.5)) % 256;
          expected = invert[c] ? 255 - expected : expected;
        }
        // The output is interleaved per pixel with the planes in reverse, so plane 0 of pixel i
        // sits at i * planes + planes - 1.
        EXPECT_EQ(image[i * planes + (planes - 1 - c)], expected)
            << "mode " << mode << " plane " << c << " pixel " << i;
      }
    }
    EXPECT_EQ(image.back(), 0xEE) << "mode " << mode;
  }
}

TEST(Images, RefusalsAndEmptySizes) {
  float data[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  Bytes image(16, 0xEE);
  // Gamma is read per plane: zero + 2 is a single 0 for a one-plane mode, and zero itself puts 0
  // on the third plane of mode -1.
  float zero[4] = {1.0f, 1.0f, 0.0f, 1.0f};
  float nanGamma[1] = {kNan};
  struct Case {
    const char* what;
    int width, height;
    float* data;
    int mode;
    float* gamma;
    unsigned char* image;
    QxRetVal status;
  };
  // Refusals and empty or negative sizes alike must leave the image buffer untouched.
  const Case cases[] = {
      {"mode 12", 2, 1, data, 12, nullptr, image.data(), QxOutOfBounds},
      {"mode -3", 2, 1, data, -3, nullptr, image.data(), QxOutOfBounds},
      {"gamma 0", 2, 1, data, 0, zero + 2, image.data(), QxOutOfBounds},
      {"gamma 0 on the third plane", 1, 1, data, -1, zero, image.data(), QxOutOfBounds},
      {"gamma not a number", 2, 1, data, 3, nanGamma, image.data(), QxOutOfBounds},
      {"null data", 2, 1, nullptr, 0, nullptr, image.data(), QxError},
      {"null image", 2, 1, data, 0, nullptr, nullptr, QxError},
      {"width 0", 0, 1, data, 0, nullptr, image.data(), QxSuccess},
      {"height 0", 2, 0, data, -2, nullptr, image.data(), QxSuccess},
      // A product of two negative sizes is positive; nothing may be written.
      {"both negative", -2, -2, data, 0, nullptr, image.data(), QxSuccess},
      {"negative width", -1, 3, data, -1, nullptr, image.data(), QxSuccess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        _QxGenerateImageData(c.width, c.height, c.data, c.mode, nullptr, nullptr, nullptr, c.gamma, nullptr, c.image),
        c.status)
        << c.what;
    // The image vector is compared after every case, including the case that passes nullptr for
    // it.
    EXPECT_EQ(image, Bytes(16, 0xEE)) << c.what;
  }
}

TEST(Images, SharedLibraryExportsTheImages) {
  // The four image exports must be findable by name in the built shared object; RTLD_LOCAL keeps
  // its symbols out of the global scope.
  const std::string path = std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"_QxGenerateImageData", "_QxImagePaletteOffset2Value", "_QxImageValue2PaletteOffset",
                           "_QxImageGetPaletteRGB"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
