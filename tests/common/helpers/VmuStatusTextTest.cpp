// The power supply's status word as sorvik-vmu prints it: each flag of bits
// 0-4 by its name when set, then the ion mode of bits 5-6; higher bits are
// not part of the word's meaning.
#include <gtest/gtest.h>

#include "common/VmuStatusText.h"

namespace sorvik::common {
namespace {

TEST(VmuStatusTextTest, NamesTheSetFlagsAndTheIonMode) {
  const struct {
    uint32_t status;
    const char* text;
  } cases[] = {
      {0u, "Current Ionmode: Inconsistent"},
      {1u, "Connected; Current Ionmode: Inconsistent"},
      {4u | 32u, "Shutdown; Current Ionmode: Undetermined"},
      {75u, "Connected, Initialized, Can change ion mode; Current Ionmode: Positive"},
      {31u | 96u,
       "Connected, Initialized, Shutdown, Can change ion mode, Ion mode change supported; Current Ionmode: "
       "Negative"},
      {128u | 16u, "Ion mode change supported; Current Ionmode: Inconsistent"},
  };
  for (const auto& c : cases) EXPECT_EQ(VmuStatusText(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace sorvik::common
