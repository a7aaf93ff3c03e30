// Replies built from sized library results, against fake library calls
// that answer the way a changing recorder may: a count that grew between
// the sizing call and the filling call, and text fields without a NUL.
// The sanitizer build would flag any read past what was allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json/JsonReply.h"
#include "methods/SizedReplies.h"
#include "support/Printed.h"

namespace sorvik::ws {
namespace {

constexpr size_t kSlot = 256;

// Two parameters and three points when asked; by the second call the
// calibration has four and five, of which only what fits is written.
int32_t GrowingMassCalib(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass, double* tof,
                         double* weight) {
  if (p == nullptr && mass == nullptr) {
    *nbrParams = 2;
    *nbrPoints = 3;
    return 9;
  }
  *mode = 1;
  for (int32_t i = 0; i < *nbrParams; ++i) p[i] = 10.0 + i;
  for (int32_t i = 0; i < *nbrPoints; ++i) {
    mass[i] = 1.0 + i;
    tof[i] = 100.0 * (i + 1);
    weight[i] = 0.5;
  }
  *nbrParams = 4;
  *nbrPoints = 5;
  return 9;
}

int32_t NoCalibration(int32_t*, int32_t* nbrParams, double*, int32_t* nbrPoints, double*, double*, double*) {
  *nbrParams = 0;
  *nbrPoints = 0;
  return 8;
}

// Two descriptions when asked, five by the second call; the first slot is
// full to its last byte.
int32_t GrowingDescriptions(const char*, int32_t* nbrElements, char* description) {
  if (description == nullptr) {
    *nbrElements = 2;
    return 9;
  }
  std::memset(description, 'a', kSlot);
  std::strcpy(description + kSlot, "b");
  *nbrElements = 5;
  return 9;
}

// One source when asked; the filling call claims three and success.
int32_t GrowingSources(int32_t* arrayLength, char* location, int32_t* nbrElements, int32_t* type) {
  if (location == nullptr) {
    *arrayLength = 1;
    return 9;
  }
  std::memset(location, 'L', kSlot);
  nbrElements[0] = 4;
  type[0] = 1;
  *arrayLength = 3;
  return 4;
}

int32_t NoSources(int32_t* arrayLength, char* location, int32_t*, int32_t*) {
  if (location == nullptr) {
    *arrayLength = 0;
    return 9;
  }
  return *arrayLength == 0 ? 4 : 9;
}

int32_t FullParameterText(const char*, char* value) {
  std::memset(value, 'v', kSlot);
  return 4;
}

int32_t ParameterTimeout(const char*, char* value) {
  std::strcpy(value, "stale");
  return 8;
}

TEST(SizedReplies, MassCalibrationShowsOnlyWhatWasAllocated) {
  JsonPtr reply(cJSON_CreateObject());
  AddMassCalibReply(GrowingMassCalib, reply.get());
  EXPECT_EQ(test::Printed(reply.get()),
            R"({"data":{"mode":1,"parameters":[10,11],"mass":[1,2,3],"tof":[100,200,300],"weight":[0.5,0.5,0.5]},)"
            R"("result":9,"resultText":"Value adjusted"})");

  JsonPtr failed(cJSON_CreateObject());
  AddMassCalibReply(NoCalibration, failed.get());
  EXPECT_EQ(test::Printed(failed.get()), R"({"result":8,"resultText":"Timeout"})");
}

TEST(SizedReplies, DescriptionsAreBoundedByCountAndSlot) {
  JsonPtr reply(cJSON_CreateObject());
  AddRegUserDataDescReply(GrowingDescriptions, "src", reply.get());
  EXPECT_EQ(test::Printed(reply.get()),
            R"({"desc":[")" + std::string(kSlot, 'a') + R"(","b"],"result":9,"resultText":"Value adjusted"})");
}

TEST(SizedReplies, SourcesAreBoundedByCountAndSlot) {
  JsonPtr reply(cJSON_CreateObject());
  AddRegUserDataSourcesReply(GrowingSources, reply.get());
  EXPECT_EQ(test::Printed(reply.get()), R"({"data":{"location":[")" + std::string(kSlot, 'L') +
                                            R"("],"nbrElements":[4],"type":[1]},"result":4,"resultText":"Success"})");

  // No sources is a success with empty lists.
  JsonPtr none(cJSON_CreateObject());
  AddRegUserDataSourcesReply(NoSources, none.get());
  EXPECT_EQ(test::Printed(none.get()),
            R"({"data":{"location":[],"nbrElements":[],"type":[]},"result":4,"resultText":"Success"})");
}

TEST(SizedReplies, ParameterTextIsBoundedAndOnlyTakenOnSuccess) {
  std::string text = "unchanged";
  EXPECT_EQ(ReadDaqParameterText(FullParameterText, "p", &text), 4);
  EXPECT_EQ(text, std::string(kSlot, 'v'));

  text = "unchanged";
  EXPECT_EQ(ReadDaqParameterText(ParameterTimeout, "p", &text), 8);
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
}  // namespace sorvik::ws
