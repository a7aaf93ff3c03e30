// The twelve built-in false-colour palettes of the images, 256 entries each,
// every entry stored blue, green, red (the order of the image bytes):
//   0 grey ramp, 1 hue wheel, 2 purple-blue-teal-green-yellow,
//   3 purple-blue-green-orange, 4 black-purple-blue-green-yellow-white,
//   5 jet, 6 hot, 7 viridis, 8 cividis, 9 plasma, 10 magma, 11 twilight.
//
// The table is generated (tools/palettes/make_palette_table.py writes
// ImagePaletteTable.cpp); edit the script, not the table.
//
// Thread-safety: constant data.
#ifndef SORVIK_TOOLS_IMAGE_PALETTES_H_
#define SORVIK_TOOLS_IMAGE_PALETTES_H_

#include <cstdint>

namespace sorvik::tools {

class ImagePalettes {
 public:
  static constexpr int kCount = 12;
  static constexpr int kEntries = 256;

  // The three stored bytes of `entry` of `palette`.
  // REQUIRES: 0 <= palette < kCount.
  static const uint8_t* Entry(int palette, uint8_t entry) { return kTable[palette][entry]; }

 private:
  static const uint8_t kTable[kCount][kEntries][3];
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_IMAGE_PALETTES_H_
