// The encoders of the live-data replies, in process: base64 without line
// breaks, the four JSON types of an array (and what a type that needs x
// values writes without them), the peak and progress records, and the
// buffer index picked for "the newest buffer".
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "json/ArrayJson.h"
#include "json/JsonReply.h"
#include "json/RecordJson.h"
#include "methods/BufferSelection.h"
#include "support/Base64Decode.h"
#include "support/Printed.h"

namespace sorvik::ws {
namespace {

TEST(ArrayJson, Base64KnownAnswers) {
  const float twoFloats[] = {1.0f, 2.0f};
  EXPECT_EQ(Base64(twoFloats, sizeof twoFloats), "AACAPwAAAEA=");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Base64(plain.data(), plain.size()), encoded) << plain;
}

TEST(ArrayJson, Base64OfALongArrayIsOneLine) {
  // Far beyond the 72 characters after which the packaged encoder breaks
  // lines, and not a multiple of 3 bytes.
  std::string bytes(100001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  const std::string encoded = Base64(bytes.data(), bytes.size());
  EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(test::Base64Decode(encoded), bytes);
}

TEST(ArrayJson, EachJsonTypeWritesItsMembers) {
  const float y[] = {1.0f, 2.5f};
  const double x[] = {10.25, 11.5};
  const std::string y1 = R"("data":"AACAPwAAIEA=","data_nElements":2,"data_dataType":"float")";
  const std::string x1 = R"("mass":"AAAAAACAJEAAAAAAAAAnQA==","mass_nElements":2,"mass_dataType":"double")";
  struct Case {
    int jsonType;
    bool withX;
    std::string members;
  };
  const Case cases[] = {
      {0, true, R"("data":[1,2.5])"},
      {1, true, y1},
      {2, true, R"("data":[[10.25,1],[11.5,2.5]])"},
      {3, true, y1 + "," + x1},
      // Without x values the pair types fall back to their plain forms.
      {2, false, R"("data":[1,2.5])"},
      {3, false, y1},
      {4, true, ""},
      {-1, true, ""},
  };
  for (const Case& c : cases) {
    JsonPtr object(cJSON_CreateObject());
    AddArrayToJson(y, c.withX ? ValueArray(x) : ValueArray(), 2, c.jsonType, object.get(), "data", "mass");
    EXPECT_EQ(test::Printed(object.get()), "{" + c.members + "}") << c.jsonType << " " << c.withX;
  }
}

// The number writers copy digits in fixed-size moves past a text's end;
// in a long array each text must still be exactly cJSON's, whatever the
// lengths of its neighbours (a short text after a long one, exponent forms,
// signs, whole numbers, values that are not finite).
TEST(ArrayJson, LongArraysPrintAsOneNumberItemPerValue) {
  std::mt19937_64 g(54);
  std::vector<double> x;
  std::vector<float> y;
  const double edges[] = {0.0,  -0.0,      1.0,     -7.0,         0.5,       1e-5, 1.25e-4, 123456789012345.0,
                          1e17, -2.5e-300, DBL_MAX, DBL_TRUE_MIN, 1.0 / 3.0, NAN,  INFINITY};
  for (int i = 0; i < 20000; ++i) {
    double v = 0.0;
    switch (g() % 4) {
      case 0:
        v = edges[g() % (sizeof edges / sizeof edges[0])];
        break;
      case 1:
        v = std::uniform_real_distribution<double>(-1000.0, 1000.0)(g);
        break;
      case 2:
        v = std::ldexp(static_cast<double>(g() >> 11), static_cast<int>(g() % 120) - 90);
        break;
      default:
        v = static_cast<double>(static_cast<int>(g() % 2001) - 1000);
        break;
    }
    x.push_back(v);
    y.push_back(static_cast<float>((g() & 1) ? v : std::uniform_real_distribution<double>(0.0, 400.0)(g) / 3.0));
  }
  const size_t n = x.size();
  JsonPtr items(cJSON_CreateObject());
  cJSON* ys = cJSON_AddArrayToObject(items.get(), "data");
  for (const float v : y) cJSON_AddItemToArray(ys, cJSON_CreateNumber(v));
  cJSON* pairs = cJSON_AddArrayToObject(items.get(), "pairs");
  for (size_t i = 0; i < n; ++i) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(x[i]));
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(y[i]));
    cJSON_AddItemToArray(pairs, pair);
  }
  cJSON* xs = cJSON_AddArrayToObject(items.get(), "x");
  for (const double v : x) cJSON_AddItemToArray(xs, cJSON_CreateNumber(v));
  char* expected = cJSON_PrintUnformatted(items.get());
  ASSERT_NE(expected, nullptr);

  JsonPtr bulk(cJSON_CreateObject());
  AddArrayToJson(y.data(), ValueArray(), n, 0, bulk.get(), "data", nullptr);
  AddArrayToJson(y.data(), x.data(), n, 2, bulk.get(), "pairs", nullptr);
  AddArrayToJson(x.data(), ValueArray(), n, 0, bulk.get(), "x", nullptr);
  const std::string ours = test::Printed(bulk.get());
  EXPECT_EQ(ours.size(), std::strlen(expected));
  EXPECT_TRUE(ours == expected) << "first difference at "
                                << std::mismatch(ours.begin(), ours.end(), expected).first - ours.begin();
  cJSON_free(expected);
}

// A long array's texts of values met before come from a memo whose slots
// later values take over. Each array prints as cJSON prints one item per
// value: long texts, then short ones of other values in the same slots and
// long ones again, both zeros, doubles, values all different (an axis),
// and a short array.
TEST(ArrayJson, TextsFromTheMemoAreEachValuesOwn) {
  std::mt19937 g(9);
  auto cycling = [&](size_t n, size_t distinct, auto value) {
    std::vector<decltype(value(0))> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = value(g() % distinct);
    return v;
  };
  auto third = [](uint32_t k) { return static_cast<float>(k) / 3.0f; };
  std::vector<float> floats = cycling(30000, 3000, third);
  for (const std::vector<float>& more :
       {cycling(30000, 3000, [](uint32_t k) { return static_cast<float>(k + 3000); }), cycling(30000, 3000, third),
        cycling(5000, 2, [](uint32_t k) { return k == 0 ? 0.0f : -0.0f; })}) {
    floats.insert(floats.end(), more.begin(), more.end());
  }
  const std::vector<double> thirds = cycling(30000, 3000, [&](uint32_t k) { return static_cast<double>(third(k)); });
  std::vector<double> axis(30000);
  for (size_t i = 0; i < axis.size(); ++i) axis[i] = 10.0 + 1e-3 * static_cast<double>(i) + 1e-9 * (i % 7);
  const std::vector<float> shortOne(floats.begin(), floats.begin() + 10);

  auto expect = [](const auto& values, const char* what) {
    JsonPtr nodes(cJSON_CreateObject());
    cJSON* array = cJSON_AddArrayToObject(nodes.get(), "data");
    for (const auto v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(static_cast<double>(v)));
    char* expected = cJSON_PrintUnformatted(nodes.get());
    JsonPtr bulk(cJSON_CreateObject());
    AddArrayToJson(values.data(), ValueArray(), values.size(), 0, bulk.get(), "data", nullptr);
    const std::string ours = test::Printed(bulk.get());
    EXPECT_TRUE(ours == expected) << what << ": first difference at "
                                  << std::mismatch(ours.begin(), ours.end(), expected).first - ours.begin();
    cJSON_free(expected);
  };
  expect(floats, "floats");
  expect(thirds, "doubles of the floats' values");
  expect(axis, "values all different");
  expect(shortOne, "a short array");
}

TEST(ArrayJson, FloatsBecomeDoublesAndEmptyArraysStayValid) {
  const float tenth[] = {0.1f};
  JsonPtr object(cJSON_CreateObject());
  AddArrayToJson(tenth, ValueArray(), 1, 0, object.get(), "a", nullptr);
  AddArrayToJson(tenth, ValueArray(), 0, 0, object.get(), "b", nullptr);
  AddArrayToJson(tenth, ValueArray(), 0, 1, object.get(), "c", nullptr);
  EXPECT_EQ(test::Printed(object.get()),
            R"({"a":[0.10000000149011612],"b":[],"c":"","c_nElements":0,"c_dataType":"float"})");
}

TEST(LiveRecords, PeakObjectInOrderWithUtf8Label) {
  PeakParameter peak{};
  std::strcpy(peak.label, "Kr\xB5+");
  peak.mass = 83.5f;
  peak.loMass = 83.25f;
  peak.hiMass = 83.75f;
  JsonPtr json(PeakJson(peak));
  EXPECT_EQ(test::Printed(json.get()), "{\"label\":\"Kr\xC2\xB5+\",\"mass\":83.5,\"loMass\":83.25,\"hiMass\":83.75}");

  // A label that fills its field without a NUL ends with the field.
  std::memset(peak.label, 'A', sizeof peak.label);
  json.reset(PeakJson(peak));
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(json.get(), "label")),
               std::string(64, 'A').c_str());
}

TEST(LiveRecords, ProgressAndNewestBuffer) {
  struct Case {
    int32_t processed;
    int32_t nbrBufs;
    int bufIndex;
    int writeIndex;
  };
  const Case cases[] = {
      {0, 10, -1, -1},  // nothing processed yet
      {1, 10, 0, 0},    //
      {10, 10, 9, 0},   // the last buffer of the first write
      {11, 10, 0, 1},   // the first buffer of the second write
      {25, 10, 4, 2},   //
      {5, 0, -1, -1},   // no buffers: no index, and no division by zero
      {7, -3, -1, -1},  //
  };
  for (const Case& c : cases) {
    SharedMemoryDescriptor d{};
    d.TotalBufsProcessed = c.processed;
    d.NbrBufs = c.nbrBufs;
    JsonPtr progress(ProgressJson(d));
    EXPECT_EQ(test::Printed(progress.get()),
              "{\"bufIndex\":" + std::to_string(c.bufIndex) + ",\"writeIndex\":" + std::to_string(c.writeIndex) + "}")
        << c.processed << " " << c.nbrBufs;
    EXPECT_EQ(LatestBufferIndex(d), c.bufIndex) << c.processed << " " << c.nbrBufs;
  }
}

TEST(LiveRecords, MostNegativeBufferIndexIsRefusedWithoutAWait) {
  SharedMemoryDescriptor d{};
  int32_t buf = 12345;
  EXPECT_EQ(SelectBuffer(INT_MIN, &d, &buf), QxOutOfBounds);
  EXPECT_EQ(buf, 12345);
}

}  // namespace
}  // namespace sorvik::ws
