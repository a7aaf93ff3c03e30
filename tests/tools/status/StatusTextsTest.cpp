// The text of every status code.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "QxToolDll.h"

namespace {

struct TextCase {
  // Status code to translate; it may be outside the known range.
  int code;
  const char* text;
};

// Long texts sit before short ones, so a stale tail would show.
constexpr TextCase kTexts[] = {
    {INT_MIN, "unknown QxRetVal (-2147483648)"},
    {0, "SorvikRec not running"},
    {1, "Acquisition active"},
    {2, "Acquisition inactive"},
    {3, "File not found"},
    {4, "Success"},
    {5, "Error"},
    {6, "Out of bounds"},
    {7, "No data"},
    {8, "Timeout"},
    {9, "Value adjusted"},
    {10, "Invalid parameter"},
    {11, "Invalid value"},
    {12, "Operation aborted"},
    {13, "Wrong polarity"},
    {14, "unknown QxRetVal (14)"},
    {-1, "unknown QxRetVal (-1)"},
    {INT_MAX, "unknown QxRetVal (2147483647)"},
};

TEST(StatusTexts, EveryCodeHasItsText) {
  for (const TextCase& c : kTexts) {
    const char* text = _QxTranslateReturnValue(c.code);
    // Unknown codes get text too, never null.
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

// The other thread's text must not overwrite this thread's earlier pointer, which is still read
// after that thread ends.
TEST(StatusTexts, EachThreadKeepsItsOwnText) {
  const char* mine = _QxTranslateReturnValue(5);
  std::string other;
  std::thread t([&] { other = _QxTranslateReturnValue(-1234); });
  t.join();
  EXPECT_EQ(other, "unknown QxRetVal (-1234)");
  EXPECT_STREQ(mine, "Error");
}

}  // namespace
