// Reading the login variant's module descriptions from "getall" elements.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "http/VmuJson.h"
#include "login/Vmu2OModule.h"

namespace sorvik::powersupply {
namespace {

// This is a sample element: the device integers are scaled by 10^digits, and the min/max arrays
// are picked by range index, 0 for positive and 1 for negative polarity.
constexpr const char* kLens = R"({"identifier":"LENS1","label":"Lens 1","rc_code":20,"monitor":2499.9,
  "setvalue":2500,"unit":"V","digits":3,"write":1,"rc_init":[100000,-100000],"min":[-50000,-2000000],
  "max":[2000000,50000],"rc_pos_range_index":0,"rc_neg_range_index":1})";

// Returns an empty optional when the element is rejected.
std::optional<Vmu2OModule> Read(const std::string& text) {
  const JsonDocument doc(text);
  return ReadVmu2OModule(doc.root());
}

// kLens with `key` replaced by `value` ("" removes it).
std::string LensWith(const std::string& key, const std::string& value) {
  const JsonDocument doc(kLens);
  // The copy is deep, so edits leave the document's own tree untouched; the copy and the printed
  // text are freed below.
  cJSON* copy = cJSON_Duplicate(doc.root(), 1);
  cJSON_DeleteItemFromObject(copy, key.c_str());
  // An empty value only removes the key, otherwise the parsed value is added under the same name.
  if (!value.empty()) cJSON_AddItemToObject(copy, key.c_str(), cJSON_Parse(value.c_str()));
  char* printed = cJSON_PrintUnformatted(copy);
  std::string text = printed;
  cJSON_free(printed);
  cJSON_Delete(copy);
  return text;
}

TEST(Vmu2OModuleTest, ScalesDeviceIntegersByDigits) {
  const auto m = Read(kLens);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->identifier, "LENS1");
  EXPECT_EQ(m->label, "Lens 1");
  EXPECT_EQ(m->unit, "V");
  EXPECT_EQ(m->rcCode, 20);
  EXPECT_EQ(m->digits, 3);
  // 2500 with 3 digits gives 2500 / 1000 = 2.5.
  EXPECT_DOUBLE_EQ(m->setValue, 2.5);
  // 2499.9 is taken as 2499, so the result is 2.499.
  EXPECT_DOUBLE_EQ(m->monitor, 2.499);  // the integer part of the number
  EXPECT_TRUE(m->writable);
  EXPECT_FALSE(m->isVirtual);
  // The init values 100000 and -100000 scale to 100 and -100.
  EXPECT_DOUBLE_EQ(m->initPositive, 100.0);
  EXPECT_DOUBLE_EQ(m->initNegative, -100.0);
  EXPECT_EQ(m->minValues, (std::vector<double>{-50.0, -2000.0}));
  EXPECT_EQ(m->maxValues, (std::vector<double>{2000.0, 50.0}));
  // Without its own key, the shutdown value is zero.
  EXPECT_EQ(m->shutdownValue, 0.0);
  double lo = 0;
  double hi = 0;
  // true selects the negative range, index 1 of both arrays: -2000 to 50.
  ASSERT_TRUE(m->Range(true, lo, hi));
  EXPECT_EQ(lo, -2000.0);
  EXPECT_EQ(hi, 50.0);
  // With 0 digits the integer is used unscaled.
  EXPECT_EQ(Read(LensWith("digits", "0"))->setValue, 2500.0);
}

TEST(Vmu2OModuleTest, OptionalKeysMayBeAbsent) {
  // Without "min" the module is still read, but it has no range to report.
  const auto m = Read(LensWith("min", ""));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->minValues.empty());
  double lo = 0;
  double hi = 0;
  EXPECT_FALSE(m->Range(false, lo, hi));
  EXPECT_TRUE(Read(LensWith("max", "")).has_value());
  EXPECT_TRUE(Read(LensWith("virtual", "1"))->isVirtual);
}

TEST(Vmu2OModuleTest, ElementsMissingOrMistypingARequiredKeyAreSkipped) {
  struct Case {
    const char* key;
    const char* value;  // "" removes the key
  };
  // Each case breaks one key: absent, of the wrong type, rc_code beyond 32 bits (3e9), digits at
  // -1 or 10, or rc_init not a pair of numbers.
  const Case cases[] = {
      {"identifier", ""},
      {"identifier", "7"},
      {"label", ""},
      {"unit", "1"},
      {"rc_code", ""},
      {"rc_code", "\"20\""},
      {"rc_code", "3e9"},
      {"monitor", "\"1\""},
      {"setvalue", ""},
      {"write", "true"},
      {"digits", "-1"},
      {"digits", "10"},
      {"rc_init", "[1]"},
      {"rc_init", "[1,\"2\"]"},
      {"rc_init", "5"},
      {"min", "[1,\"x\"]"},
      {"max", "3"},
      {"rc_pos_range_index", ""},
      {"rc_neg_range_index", "null"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Read(LensWith(c.key, c.value)).has_value()) << c.key << "=" << c.value;
  // A root that is not an object is rejected as well.
  EXPECT_FALSE(Read("[1,2]").has_value());
}

TEST(Vmu2OModuleTest, LaterValuesNeedBothNumbers) {
  // With 2 digits, -1234 gives -12.34 and 5 gives 0.05.
  const JsonDocument good(R"({"identifier":"LENS1","monitor":-1234,"setvalue":5})");
  double monitor = 7;
  double set = 7;
  ASSERT_TRUE(ReadVmu2OValues(good.root(), 2, monitor, set));
  EXPECT_EQ(monitor, -12.34);
  EXPECT_EQ(set, 0.05);
  const JsonDocument half(R"({"identifier":"LENS1","monitor":1})");
  monitor = set = 7;
  // When setvalue is missing the read fails and leaves both outputs as they were.
  EXPECT_FALSE(ReadVmu2OValues(half.root(), 2, monitor, set));
  EXPECT_EQ(monitor, 7);
  EXPECT_EQ(set, 7);
}

}  // namespace
}  // namespace sorvik::powersupply
