/* QxToolDll: false-colour images and palettes.
 *
 * Turns planes of float data (for example a mobility-versus-mass map) into
 * image bytes: one plane through one of twelve built-in palettes, or three
 * or four planes into the colour channels directly.
 *
 * Palettes (256 entries, each stored as the bytes blue, green, red):
 *   0 grey ramp (entry i is i, i, i)   6 hot
 *   1 hue wheel (channels 1..253)      7 viridis
 *   2 purple-blue-teal-green-yellow    8 cividis
 *   3 purple-blue-green-orange         9 plasma
 *   4 black-...-yellow-white          10 magma
 *   5 jet                             11 twilight (cyclic)
 *
 * Thread-safety: stateless; any number of threads may call these at once.
 */
#ifndef SORVIK_QX_IMAGES_H_
#define SORVIK_QX_IMAGES_H_

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "QxExport.h"
#include "QxRetVal.h"

/* Renders width x height pixels into image.
 *
 * mode 0..11: data holds one plane shown through palette `mode`; 3 bytes per
 *   pixel, the palette entry's stored bytes.
 * mode -1: three planes (red, green, blue); 3 bytes per pixel, plane c in
 *   pixel byte 2 - c (blue, green, red).
 * mode -2: four planes; 4 bytes per pixel, plane c in pixel byte 3 - c.
 * Plane c starts at data[c * width * height]; pixels lie row after row in
 * the same order in the planes and in the image.
 *
 * Per channel c (one per plane), each array may be null for its default:
 *   shift[c]: added to the level, modulo 256 (0);
 *   invert[c]: not 0 to take 255 minus the shifted level (0);
 *   minMax[2c], minMax[2c+1]: the range (the smallest and largest value of
 *     the plane that is a number);
 *   gamma[c]: greater than 0 (1.0);
 *   colors: 9 bytes (12 in mode -2): the below colours of channels 0, 1, 2
 *     (, 3), then the above colours, then the not-a-number colours (below 0,
 *     above 255, not-a-number 127 in the palette modes and 0 in modes -1
 *     and -2). In the palette modes the three bytes form one colour given
 *     red, green, blue (written to the pixel as blue, green, red).
 *
 * A value v of channel c gives: not a number: the not-a-number colour;
 * v < minimum: the below colour; v > maximum: the above colour; minimum =
 * maximum: the not-a-number colour; otherwise the level
 * trunc(pow((v - minimum) / (maximum - minimum), gamma) * 255 + 0.5),
 * worked out in single precision, shifted and inverted as set. Where the
 * level cannot be worked out (an infinite range, or one beyond the float
 * range), +infinity takes the above colour, -infinity the below colour and
 * any other value the not-a-number colour.
 *
 * Returns 5 for a null data or image; 6 for a mode outside -2..11 or a gamma
 * not greater than 0; otherwise 4, writing nothing when width or height is
 * below 1. */
QX_EXPORT enum QxRetVal _QxGenerateImageData(int width, int height, float* data, int mode, unsigned char* shift,
                                             unsigned char* invert, float* minMax, float* gamma, unsigned char* colors,
                                             unsigned char* image);

/* The value at palette offset `offset`: minimum for offset 0, otherwise
 * exp(ln(offset / 255) / gamma) * (maximum - minimum) + minimum. */
QX_EXPORT double _QxImagePaletteOffset2Value(unsigned char offset, double minimum, double maximum, double gamma);

/* The palette offset of `value`: 255 when value >= maximum; 0 when value <=
 * minimum; 127 when minimum = maximum, for a value that is not a number and
 * when the level cannot be worked out (a range beyond the float range);
 * otherwise the level of _QxGenerateImageData without shift and inversion
 * (a gamma of 0 or below saturates at 255; a not-a-number gamma gives
 * 127). */
QX_EXPORT unsigned char _QxImageValue2PaletteOffset(double value, double minimum, double maximum, double gamma);

/* Copies the three stored bytes (blue, green, red) of entry
 * (offset + shift) mod 256 of `palette`, or of entry 255 minus that when
 * invert is set, to color[0..2]. Returns 4; 6 for a palette outside 0..11;
 * 5 for a null color. */
QX_EXPORT enum QxRetVal _QxImageGetPaletteRGB(int palette, unsigned char offset, unsigned char shift, bool invert,
                                              unsigned char* color);

#endif /* SORVIK_QX_IMAGES_H_ */
