// Turns planes of float data into image bytes: one plane through a palette
// (modes 0..11, 3 bytes per pixel), or three (mode -1) or four (mode -2)
// planes into the colour channels directly.
//
// Each channel is scaled between a minimum and a maximum with a gamma,
// shifted and optionally inverted; values below or above the range and
// not-a-number values take the channel's own colours. The level is worked
// out in single precision: trunc(pow((v - min) / (max - min), gamma) * 255
// + 0.5).
//
// Thread-safety: no shared state; any number of threads may render at once.
#ifndef SORVIK_TOOLS_IMAGE_RENDERING_H_
#define SORVIK_TOOLS_IMAGE_RENDERING_H_

#include <cstdint>

#include "QxRetVal.h"

namespace sorvik::tools {

// Renders width x height pixels of `data` (plane c starting at element
// c * width * height) into `image`. shift, invert (one byte per channel),
// minMax (a minimum and maximum per channel), gamma (one per channel) and
// colors (below colours of every colour channel, then above, then
// not-a-number; 9 bytes, 12 in mode -2) may each be null for the defaults.
// Returns 5 for a null data or image, 6 for a mode outside -2..11 or a gamma
// not greater than 0, otherwise 4 (writing nothing when width or height is
// below 1).
QxRetVal GenerateImageData(int width, int height, const float* data, int mode, const uint8_t* shift,
                           const uint8_t* invert, const float* minMax, const float* gamma, const uint8_t* colors,
                           uint8_t* image);

// The palette offset of `value`: 255 at or above maximum, 0 at or below
// minimum, 127 for a value that has no level (not a number, or a range
// beyond the float range), otherwise the level above (a non-positive gamma
// saturates at 255).
uint8_t ValueToPaletteOffset(double value, double minimum, double maximum, double gamma);

// The value at `offset`: minimum for offset 0, otherwise
// exp(ln(offset / 255) / gamma) * (maximum - minimum) + minimum.
double PaletteOffsetToValue(uint8_t offset, double minimum, double maximum, double gamma);

// Copies the three stored bytes of entry (offset + shift) mod 256 of
// `palette`, or of entry 255 minus that when invert is set, to color[0..2].
// Returns 4; 6 for a palette outside 0..11, 5 for a null color.
QxRetVal GetPaletteRGB(int palette, uint8_t offset, uint8_t shift, bool invert, uint8_t* color);

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_IMAGE_RENDERING_H_
