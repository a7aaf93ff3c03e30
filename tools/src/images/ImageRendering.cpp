#include "images/ImageRendering.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "images/ImagePalettes.h"

namespace sorvik::tools {
namespace {

// The colour kinds index the caller's colour block: below, above,
// not-a-number.
enum Kind : uint8_t { kBelow = 0, kAbove = 1, kNotANumber = 2, kLevel = 3 };

struct Channel {
  float minimum = 0.0f;
  float maximum = 0.0f;
  float gamma = 1.0f;
  uint8_t shift = 0;
  bool invert = false;
};

// Values beyond the float range become infinities rather than an undefined
// conversion.
float ToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) {
    return std::numeric_limits<float>::infinity();
  }
  if (v < -kMax) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// False when the ratio gives no level: a not-a-number or infinite ratio
// (infinite values, a range beyond the float range) or power.
bool LevelOf(float ratio, float gamma, int& level) {
  if (!std::isfinite(ratio)) {
    return false;
  }
  // pow(x, 1) is x; skipping it saves most of the time of a linear image.
  const float power = gamma == 1.0f ? ratio : std::pow(ratio, gamma);
  if (std::isnan(power)) {
    return false;
  }
  const double scaled = static_cast<double>(power * 255.0f) + 0.5;
  // Only a gamma below 0 gives a power above 1.
  level = scaled >= 255.0 ? 255 : static_cast<int>(scaled);
  return true;
}

inline Kind ChannelByte(float v, const Channel& ch, uint8_t& byte) {
  if (std::isnan(v)) {
    return kNotANumber;
  }
  if (v < ch.minimum) {
    return kBelow;
  }
  if (v > ch.maximum) {
    return kAbove;
  }
  if (ch.minimum == ch.maximum) {
    return kNotANumber;
  }
  int level = 0;
  if (!LevelOf((v - ch.minimum) / (ch.maximum - ch.minimum), ch.gamma, level)) {
    // An infinite range or one beyond the float range: an infinity keeps
    // its side, anything else has no level.
    return std::isinf(v) ? (v > 0.0f ? kAbove : kBelow) : kNotANumber;
  }
  const uint8_t shifted = static_cast<uint8_t>(ch.shift + level);
  byte = ch.invert ? static_cast<uint8_t>(255 - shifted) : shifted;
  return kLevel;
}

// The smallest and largest value of the plane that is a number (infinities
// included); a plane without numbers gets an empty range.
void DataRange(const float* plane, size_t pixels, Channel& ch) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (size_t i = 0; i < pixels; ++i) {
    const float v = plane[i];
    if (v < lo) {
      lo = v;
    }
    if (v > hi) {
      hi = v;
    }
  }
  ch.minimum = lo;
  ch.maximum = hi;
}

// Special colours whose bytes land reversed: colour byte c to pixel byte 2 - c.
void RenderPalette(const float* plane, size_t pixels, const Channel& ch, int palette, const uint8_t (*special)[4],
                   uint8_t* image) {
  for (size_t i = 0; i < pixels; ++i, image += 3) {
    uint8_t entry = 0;
    const Kind kind = ChannelByte(plane[i], ch, entry);
    if (kind == kLevel) {
      const uint8_t* c = ImagePalettes::Entry(palette, entry);
      image[0] = c[0];
      image[1] = c[1];
      image[2] = c[2];
    } else {
      image[0] = special[kind][2];
      image[1] = special[kind][1];
      image[2] = special[kind][0];
    }
  }
}

// Plane c gives pixel byte (bytesPerPixel - 1 - c): red, green, blue planes
// become blue, green, red bytes.
void RenderChannel(const float* plane, size_t pixels, const Channel& ch, int c, int bytesPerPixel,
                   const uint8_t (*special)[4], uint8_t* image) {
  uint8_t* out = image + (bytesPerPixel - 1 - c);
  for (size_t i = 0; i < pixels; ++i, out += bytesPerPixel) {
    uint8_t byte = 0;
    const Kind kind = ChannelByte(plane[i], ch, byte);
    *out = kind == kLevel ? byte : special[kind][c];
  }
}

}  // namespace

QxRetVal GenerateImageData(int width, int height, const float* data, int mode, const uint8_t* shift,
                           const uint8_t* invert, const float* minMax, const float* gamma, const uint8_t* colors,
                           uint8_t* image) {
  if (data == nullptr || image == nullptr) {
    return QxError;
  }
  if (mode < -2 || mode >= ImagePalettes::kCount) {
    return QxOutOfBounds;
  }
  const int planes = mode >= 0 ? 1 : (mode == -1 ? 3 : 4);
  const int colourChannels = mode == -2 ? 4 : 3;
  for (int c = 0; gamma != nullptr && c < planes; ++c) {
    // Written so that a not-a-number gamma is refused too.
    if (!(gamma[c] > 0.0f)) {
      return QxOutOfBounds;
    }
  }
  if (width < 1 || height < 1) {
    return QxSuccess;
  }
  // Counted in 64 bits: a large plane must not wrap around.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);

  const uint8_t notANumber = mode >= 0 ? 127 : 0;
  uint8_t special[3][4];
  for (int c = 0; c < colourChannels; ++c) {
    special[kBelow][c] = colors != nullptr ? colors[c] : 0;
    special[kAbove][c] = colors != nullptr ? colors[colourChannels + c] : 255;
    special[kNotANumber][c] = colors != nullptr ? colors[2 * colourChannels + c] : notANumber;
  }
  for (int c = 0; c < planes; ++c) {
    const float* plane = data + static_cast<size_t>(c) * pixels;
    Channel ch;
    ch.shift = shift != nullptr ? shift[c] : 0;
    ch.invert = invert != nullptr && invert[c] != 0;
    ch.gamma = gamma != nullptr ? gamma[c] : 1.0f;
    if (minMax != nullptr) {
      ch.minimum = minMax[2 * c];
      ch.maximum = minMax[2 * c + 1];
    } else {
      DataRange(plane, pixels, ch);
    }
    if (mode >= 0) {
      RenderPalette(plane, pixels, ch, mode, special, image);
    } else {
      RenderChannel(plane, pixels, ch, c, colourChannels, special, image);
    }
  }
  return QxSuccess;
}

uint8_t ValueToPaletteOffset(double value, double minimum, double maximum, double gamma) {
  if (value >= maximum) {
    return 255;
  }
  if (value <= minimum) {
    return 0;
  }
  // Besides an empty range, a not-a-number value gets here: the mid-grey a
  // not-a-number pixel takes.
  if (minimum == maximum || std::isnan(value)) {
    return 127;
  }
  const float ratio = (ToFloat(value) - ToFloat(minimum)) / ToFloat(maximum - minimum);
  int level = 0;
  return LevelOf(ratio, ToFloat(gamma), level) ? static_cast<uint8_t>(level) : 127;
}

double PaletteOffsetToValue(uint8_t offset, double minimum, double maximum, double gamma) {
  if (offset == 0) {
    return minimum;
  }
  return std::exp(std::log(offset / 255.0) / gamma) * (maximum - minimum) + minimum;
}

QxRetVal GetPaletteRGB(int palette, uint8_t offset, uint8_t shift, bool invert, uint8_t* color) {
  if (palette < 0 || palette >= ImagePalettes::kCount) {
    return QxOutOfBounds;
  }
  if (color == nullptr) {
    return QxError;
  }
  const uint8_t shifted = static_cast<uint8_t>(offset + shift);
  const uint8_t* entry = ImagePalettes::Entry(palette, invert ? static_cast<uint8_t>(255 - shifted) : shifted);
  color[0] = entry[0];
  color[1] = entry[1];
  color[2] = entry[2];
  return QxSuccess;
}

}  // namespace sorvik::tools
