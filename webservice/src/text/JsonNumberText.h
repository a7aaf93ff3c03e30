// The text of a JSON number exactly as cJSON prints it, made without the C
// library's printf and scanf, for replies that carry many numbers.
//
// cJSON's rule: a value that is not finite prints as null; any other value
// prints with 15 significant digits when those read back within one
// relative DBL_EPSILON of it, else with 17 (printf's %1.15g and %1.17g in
// the C locale), so whole numbers below 1e15 print as integers and
// negative zero as -0.
//
// Thread-safety: pure functions.
#ifndef SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_H_
#define SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_H_

#include <cstddef>

namespace sorvik::ws {

// Room one number's text may take ("-2.2250738585072014e-308" is 24).
inline constexpr size_t kJsonNumberTextMax = 26;

// Room the writers need at `out`: they copy digits in fixed-size moves and
// may leave bytes past the text's end (up to this) changed. A run of
// numbers written one after the other needs this room only after the
// last.
inline constexpr size_t kJsonNumberRoom = 48;

// Writes the text of `value` at `out` (no NUL) and returns its end.
// REQUIRES: kJsonNumberRoom bytes at out.
char* WriteJsonNumber(double value, char* out);

// WriteJsonNumber of `value` widened to double. The decimal value of a
// float is worked out exactly here, which is quicker than the general way.
// REQUIRES: kJsonNumberRoom bytes at out.
char* WriteJsonFloat(float value, char* out);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_JSON_NUMBER_TEXT_H_
