// The image and palette exports: stateless, callable from any thread.
#include <limits>

#include "QxImages.h"
#include "images/ImageRendering.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;

// Forwards to GenerateImageData, whose data holds one plane for modes 0..11, three for mode -1 and
// four for mode -2. The image gets three bytes per pixel in the palette modes and mode -1, and
// four in mode -2.
QX_EXPORT QxRetVal _QxGenerateImageData(int width, int height, float* data, int mode, unsigned char* shift,
                                        unsigned char* invert, float* minMax, float* gamma, unsigned char* colors,
                                        unsigned char* image) {
  return GuardedExport("_QxGenerateImageData", QxError, [&] {
    return sorvik::tools::GenerateImageData(width, height, data, mode, shift, invert, minMax, gamma, colors, image);
  });
}

// Offset 0 gives minimum and offset 255 gives maximum, since exp(ln(1) / gamma) is 1 for any
// non-zero gamma.
QX_EXPORT double _QxImagePaletteOffset2Value(unsigned char offset, double minimum, double maximum, double gamma) {
  return GuardedExport("_QxImagePaletteOffset2Value", std::numeric_limits<double>::quiet_NaN(),
                       [&] { return sorvik::tools::PaletteOffsetToValue(offset, minimum, maximum, gamma); });
}

// Value 0.5 in the range 0..1 with gamma 1 gives trunc(0.5 * 255 + 0.5) = 128. The 127 handed to
// GuardedExport equals the mid-grey that a not-a-number value gets.
QX_EXPORT unsigned char _QxImageValue2PaletteOffset(double value, double minimum, double maximum, double gamma) {
  return GuardedExport("_QxImageValue2PaletteOffset", static_cast<unsigned char>(127),
                       [&] { return sorvik::tools::ValueToPaletteOffset(value, minimum, maximum, gamma); });
}

// Offset and shift add modulo 256 before the lookup: offset 250 with shift 10 reads entry 4, or
// entry 251 when invert is set. color receives the stored bytes in blue, green, red order.
QX_EXPORT QxRetVal _QxImageGetPaletteRGB(int palette, unsigned char offset, unsigned char shift, bool invert,
                                         unsigned char* color) {
  return GuardedExport("_QxImageGetPaletteRGB", QxError,
                       [&] { return sorvik::tools::GetPaletteRGB(palette, offset, shift, invert, color); });
}
