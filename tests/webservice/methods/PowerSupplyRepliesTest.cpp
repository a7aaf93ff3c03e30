// The power-supply replies built from several library results, against fake
// library calls: the status word's fields and ion-mode texts, and a module
// list that changes between the count and the codes. The sanitizer build
// would flag any code written past what was allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/VmuStatusText.h"
#include "json/JsonReply.h"
#include "methods/PowerSupplyReplies.h"
#include "support/Printed.h"

namespace sorvik::ws {
namespace {

TEST(VmuStatusObject, EveryIonModeHasItsTextAndEachFlagItsBit) {
  struct Case {
    uint32_t word;
    const char* ionMode;
  };
  // Bits above 6 (the older device may report an ion mode above 3) are not
  // the ion mode's.
  const Case cases[] = {{0u, "Inconsistent"},    {32u, "Undetermined"},     {64u, "Positive"},        {96u, "Negative"},
                        {0x80u, "Inconsistent"}, {0xC0u | 31u, "Positive"}, {0xFFFFFFFFu, "Negative"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(common::VmuIonModeText(c.word), c.ionMode) << c.word;
    const JsonPtr object(VmuStatusObject(c.word));
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object.get(), "Current Ionmode")),
              std::string(c.ionMode))
        << c.word;
  }
  EXPECT_EQ(test::Printed(JsonPtr(VmuStatusObject(64u | 1u | 4u | 16u)).get()),
            R"({"Connected":true,"Initialized":false,"Shutdown":true,"Can change ion mode":false,)"
            R"("Ion mode change supported":true,"Current Ionmode":"Positive"})");
  EXPECT_EQ(test::Printed(JsonPtr(VmuStatusObject(2u | 8u | 96u)).get()),
            R"({"Connected":false,"Initialized":true,"Shutdown":false,"Can change ion mode":true,)"
            R"("Ion mode change supported":false,"Current Ionmode":"Negative"})");
}

// A fake supply: how many modules it reports to the count, how many it has
// by the time the codes are asked for, and the status of each call.
struct FakeModules {
  int32_t counted = 0;
  int32_t present = 0;
  int32_t countStatus = 4;
  int32_t codesStatus = 4;
  int32_t capacityAsked = -1;
};
FakeModules fake;

int32_t FakeCount(int32_t* nbrModules) {
  *nbrModules = fake.counted;
  return fake.countStatus;
}

// Like the library: writes at most `arrayLength` codes, 10, 20, 30, ...
int32_t FakeCodes(int32_t* moduleCodes, int32_t arrayLength) {
  fake.capacityAsked = arrayLength;
  for (int32_t i = 0; i < std::min(arrayLength, fake.present); ++i) moduleCodes[i] = 10 * (i + 1);
  return fake.codesStatus;
}

TEST(ModuleCodesReply, CodesOnlyAsAllocatedWhateverTheDeviceReportsMeanwhile) {
  struct Case {
    FakeModules modules;
    int32_t capacity;  // handed to the codes call; -1 when not called
    const char* reply;
  };
  const Case cases[] = {
      {{2, 2, 4, 4}, 2, R"({"data":[10,20],"result":4,"resultText":"Success"})"},
      // Grown to five modules after the count: still the two allocated.
      {{2, 5, 4, 4}, 2, R"({"data":[10,20],"result":4,"resultText":"Success"})"},
      // Shrunk to one: the rest stays as allocated (zero).
      {{3, 1, 4, 4}, 3, R"({"data":[10,0,0],"result":4,"resultText":"Success"})"},
      {{0, 0, 4, 4}, -1, R"({"result":4,"resultText":"Success"})"},
      {{-3, 0, 4, 4}, -1, R"({"result":4,"resultText":"Success"})"},
      {{2, 2, 5, 4}, -1, R"({"result":5,"resultText":"Error"})"},
      {{2, 2, 4, 5}, 2, R"({"result":5,"resultText":"Error"})"},
  };
  for (const Case& c : cases) {
    fake = c.modules;
    const JsonPtr reply(cJSON_CreateObject());
    AddModuleCodesReply(FakeCount, FakeCodes, reply.get());
    EXPECT_EQ(test::Printed(reply.get()), c.reply) << c.modules.counted << " " << c.modules.present;
    EXPECT_EQ(fake.capacityAsked, c.capacity) << c.modules.counted << " " << c.modules.present;
  }
}

}  // namespace
}  // namespace sorvik::ws
