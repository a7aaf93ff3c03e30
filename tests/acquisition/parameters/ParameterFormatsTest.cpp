// The texts the typed setters send and how the typed getters read texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "RequestTestSupport.h"

namespace sorvik::test {
namespace {

class ParameterFormats : public StandInTest {};

TEST_F(ParameterFormats, TypedSettersSendTheirFormats) {
  struct Case {
    std::function<int32_t(const char*)> set;
    std::string text;
  };
  // Doubles go out with seventeen significant digits and no trailing zeros, so 0.1 becomes
  // 0.10000000000000001 and 100 becomes "100". Floats use six, so 1234567.0f becomes 1.23457e+06.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it checks that the Int64 setter
  // sends the exact digits.
  const std::vector<Case> cases = {
      {[](const char* n) { return _QxSetDaqParameterDouble(n, 0.1); }, "0.10000000000000001"},
      {[](const char* n) { return _QxSetDaqParameterDouble(n, 1.2345678901234567); }, "1.2345678901234567"},
      {[](const char* n) { return _QxSetDaqParameterDouble(n, 100.0); }, "100"},
      {[](const char* n) { return _QxSetDaqParameterDouble(n, -2.5e-7); }, "-2.4999999999999999e-07"},
      {[](const char* n) { return _QxSetDaqParameterFloat(n, 0.1f); }, "0.1"},
      {[](const char* n) { return _QxSetDaqParameterFloat(n, 1234567.0f); }, "1.23457e+06"},
      {[](const char* n) { return _QxSetDaqParameterInt(n, -7); }, "-7"},
      {[](const char* n) { return _QxSetDaqParameterInt64(n, 9007199254740993LL); }, "9007199254740993"},
      {[](const char* n) { return _QxSetDaqParameterBool(n, true); }, "true"},
      {[](const char* n) { return _QxSetDaqParameterBool(n, false); }, "false"},
  };
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  // Each Pk is put in store mode before connecting, so the text a setter sends is kept and the
  // getters below read it back.
  for (size_t k = 0; k < cases.size(); ++k) standIn.Must("param P" + std::to_string(k) + " store");
  ASSERT_TRUE(_QxSorvikRunning());

  for (size_t k = 0; k < cases.size(); ++k) {
    // Case k writes parameter Pk, so the log order lines up with cases.
    EXPECT_EQ(cases[k].set(("P" + std::to_string(k)).c_str()), QxSuccess) << k;
  }
  const auto sets = standIn.LogOf("SORVIKSetAcquisitionParameter");
  ASSERT_EQ(sets.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(sets[k].Field("AttributeName"), "P" + std::to_string(k));
    EXPECT_EQ(sets[k].Field("AttributeObject"), cases[k].text) << k;
  }
  // Seventeen digits carry a double there and back unchanged.
  EXPECT_EQ(_QxGetDaqParameterDouble("P1"), 1.2345678901234567);
  // -2.5e-7 went out as -2.4999999999999999e-07, and parsing that text gives back the same double.
  EXPECT_EQ(_QxGetDaqParameterDouble("P3"), -2.5e-7);
  // 2^53 + 1 comes back exact, so the Int64 getter does not lose digits to a double.
  EXPECT_EQ(_QxGetDaqParameterInt64("P7"), 9007199254740993LL);
  EXPECT_TRUE(_QxGetDaqParameterBool("P8"));
}

TEST_F(ParameterFormats, TypedGettersParseTheText) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  standIn.Must("param Unit value 12 mV");
  standIn.Must("param Letters value abc");
  standIn.Must("param Exp value -3.25e2");
  standIn.Must("param Big value 9007199254740993");
  standIn.Must("param Cap value True");
  standIn.Must("param One value 1");
  standIn.Must("param Yes value true");
  standIn.Must("param No value false");
  ASSERT_TRUE(_QxSorvikRunning());

  // Text after the number does not matter.
  EXPECT_EQ(_QxGetDaqParameterInt("Unit"), 12);
  EXPECT_EQ(_QxGetDaqParameterInt64("Unit"), 12);
  EXPECT_EQ(_QxGetDaqParameterDouble("Unit"), 12.0);
  EXPECT_EQ(_QxGetDaqParameterFloat("Unit"), 12.0f);
  int32_t i = 0;
  EXPECT_EQ(_QxGetDaqParameterIntRef("Unit", &i), QxSuccess);
  EXPECT_EQ(i, 12);
  // Exponent notation is parsed: -3.25e2 gives -325.
  EXPECT_EQ(_QxGetDaqParameterDouble("Exp"), -325.0);
  float f = 0.0f;
  EXPECT_EQ(_QxGetDaqParameterFloatRef("Exp", &f), QxSuccess);
  EXPECT_EQ(f, -325.0f);
  int64_t big = 0;
  EXPECT_EQ(_QxGetDaqParameterInt64Ref("Big", &big), QxSuccess);
  EXPECT_EQ(big, 9007199254740993LL);

  // Text that does not parse: 0, or 11 with the output unchanged.
  EXPECT_EQ(_QxGetDaqParameterInt("Letters"), 0);
  EXPECT_EQ(_QxGetDaqParameterDouble("Letters"), 0.0);
  // Each output is preset to a value that a failed parse must leave in place.
  i = 42;
  EXPECT_EQ(_QxGetDaqParameterIntRef("Letters", &i), QxInvalidValue);
  EXPECT_EQ(i, 42);
  double d = 4.5;
  EXPECT_EQ(_QxGetDaqParameterDoubleRef("Letters", &d), QxInvalidValue);
  EXPECT_EQ(d, 4.5);
  big = 3;
  EXPECT_EQ(_QxGetDaqParameterInt64Ref("Letters", &big), QxInvalidValue);
  EXPECT_EQ(big, 3);

  // Booleans are the exact texts "true" and "false".
  EXPECT_FALSE(_QxGetDaqParameterBool("Cap"));
  EXPECT_FALSE(_QxGetDaqParameterBool("One"));
  EXPECT_TRUE(_QxGetDaqParameterBool("Yes"));
  bool b = true;
  // "True" and "1" are both refused, and b keeps the true it held before.
  EXPECT_EQ(_QxGetDaqParameterBoolRef("Cap", &b), QxInvalidValue);
  EXPECT_EQ(_QxGetDaqParameterBoolRef("One", &b), QxInvalidValue);
  EXPECT_TRUE(b);
  // Reading "No" then "Yes" shows that a successful Ref call writes the output both ways.
  EXPECT_EQ(_QxGetDaqParameterBoolRef("No", &b), QxSuccess);
  EXPECT_FALSE(b);
  EXPECT_EQ(_QxGetDaqParameterBoolRef("Yes", &b), QxSuccess);
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace sorvik::test
