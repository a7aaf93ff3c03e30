// The dispatch rules against a table of test methods whose actions record
// the arguments they were given: exact replies for unknown names, wrong
// counts and badly typed parameters, and the conversion for the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ApiDispatcher.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "support/Printed.h"

namespace sorvik::ws {
namespace {

// One global record, reset to its defaults before each dispatch, collects what RecordingAction was
// given.
struct Recorded {
  int calls = 0;
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<bool> bools;
  std::vector<std::string> texts;
} recorded;

// Converts every parameter as its type asks and answers "result": "ran".
void RecordingAction(const ApiArgs& args, cJSON* reply) {
  ++recorded.calls;
  for (size_t i = 0; i < args.count(); ++i) {
    recorded.ints.push_back(args.Int(i));
    recorded.doubles.push_back(args.Double(i));
    recorded.bools.push_back(args.Bool(i));
    recorded.texts.push_back(args.Text(i));
  }
  AddText(reply, "result", "ran");
}

MethodTable TestTable() {
  MethodTable t;
  // Each entry pairs the list of parameter specs with the action to call.
  t["NoParams"] = {{}, RecordingAction};
  t["KeepOpen"] = {{{kParamBoolean, "keepOpen"}}, RecordingAction};
  t["Five"] = {{{kParamInteger, "start"},
                {kParamInteger, "end"},
                {kParamInteger, " buf index"},
                {kParamBoolean, "normalize"},
                {kParamInteger, "JSON type"}},
               RecordingAction};
  t["Mixed"] = {{{kParamInteger, "i"}, {kParamFloat, "f"}, {kParamString, "s"}, {kParamBoolean, "b"}}, RecordingAction};
  // The third field marks this string parameter so that the action gets its text still in UTF-8,
  // as the "JSON text" case expects.
  t["Json"] = {{{kParamString, "data (array)", true}}, RecordingAction};
  return t;
}

// Every call uses a fresh table and a fresh reply object and returns the compact printed JSON.
std::string Dispatch(const std::string& name, const std::vector<std::string>& params) {
  JsonPtr reply(cJSON_CreateObject());
  DispatchApiMethod(TestTable(), name, params, reply.get());
  return test::Printed(reply.get());
}

struct Case {
  std::string name;
  std::vector<std::string> params;
  std::string reply;
  // Whether the action must have been called exactly once for this case.
  bool runs;
};

TEST(DispatchRules, RepliesFollowTheRules) {
  // Names must match exactly, trailing space included. Booleans accept only lowercase "true" and
  // "false", so "True" and "1" are invalid. Values that pass their type are echoed as typed JSON
  // values and values that fail as strings. An integer beyond the 64-bit range and a float that
  // overflows ("1e999") are invalid, while "1.5" for an integer echoes 1. An invalid parameter
  // means the action is not called.
  const Case cases[] = {
      {"", {}, R"({"method":"","error":"unknown Sorvik method: "})", false},
      {"noparams", {}, R"({"method":"noparams","error":"unknown Sorvik method: noparams"})", false},
      {"NoParams ", {}, R"({"method":"NoParams ","error":"unknown Sorvik method: NoParams "})", false},
      {"NoParams", {}, R"({"method":"NoParams","parameters":[],"result":"ran"})", true},
      {"NoParams",
       {"1"},
       R"({"method":"NoParams","error":"mismatch in number of parameters for Sorvik method NoParams )"
       R"j((expected: 0 parameters, got: 1 parameters)"})j",
       false},
      {"Five",
       {"0", "0"},
       R"({"method":"Five","error":"mismatch in number of parameters for Sorvik method Five )"
       R"j((expected: 5 parameters, got: 2 parameters)"})j",
       false},
      {"KeepOpen",
       {"True"},
       R"({"method":"KeepOpen","parameters":["True"],"error":"parameter 1 is of invalid type"})",
       false},
      {"KeepOpen",
       {"1"},
       R"({"method":"KeepOpen","parameters":["1"],"error":"parameter 1 is of invalid type"})",
       false},
      {"KeepOpen", {"true"}, R"({"method":"KeepOpen","parameters":[true],"result":"ran"})", true},
      {"KeepOpen", {"false"}, R"({"method":"KeepOpen","parameters":[false],"result":"ran"})", true},
      {"Five",
       {"0", "x", "0", "y", "1"},
       R"({"method":"Five","parameters":[0,"x",0,"y",1],"error":"parameter 4 is of invalid type"})",
       false},
      {"Five",
       {"-1", " 12abc", "1.5", "true", "5000000000"},
       R"({"method":"Five","parameters":[-1,12,1,true,5000000000],"result":"ran"})",
       true},
      {"Five",
       {"9223372036854775808", "0", "0", "true", "0"},
       R"({"method":"Five","parameters":["9223372036854775808",0,0,true,0],"error":"parameter 1 is of invalid type"})",
       false},
      {"Mixed",
       {"7", "2.5e3", "a \"b\"", "false"},
       R"({"method":"Mixed","parameters":[7,2500,"a \"b\"",false],"result":"ran"})",
       true},
      {"Mixed",
       {"7", "nan?", "", "false"},
       R"({"method":"Mixed","parameters":[7,"nan?","",false],)"
       R"("error":"parameter 2 is of invalid type"})",
       false},
      {"Mixed",
       {"7", "1e999", "s", "false"},
       R"({"method":"Mixed","parameters":[7,"1e999","s",false],)"
       R"("error":"parameter 2 is of invalid type"})",
       false},
  };
  // The record is cleared per case, so calls counts only this dispatch.
  for (const Case& c : cases) {
    recorded = {};
    EXPECT_EQ(Dispatch(c.name, c.params), c.reply) << c.name;
    EXPECT_EQ(recorded.calls, c.runs ? 1 : 0) << c.name;
  }
}

// The echo in the reply keeps 5000000000, but Int returns 0 for it and 0 for the boolean "true",
// while " 12abc" gives 12 and Text keeps the raw string. The lowest 32-bit value, -2147483648,
// passes through unchanged.
TEST(DispatchRules, ActionConvertsWithThe32BitParse) {
  recorded = {};
  Dispatch("Five", {"-1", " 12abc", "1.5", "true", "5000000000"});
  ASSERT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.ints, (std::vector<int>{-1, 12, 1, 0, 0}));
  EXPECT_EQ(recorded.bools[3], true);
  EXPECT_EQ(recorded.texts[1], " 12abc");

  recorded = {};
  Dispatch("Mixed", {"-2147483648", "2.5e3", "text", "true"});
  EXPECT_EQ(recorded.ints[0], -2147483648);
  EXPECT_EQ(recorded.doubles[1], 2500.0);
  EXPECT_EQ(recorded.texts[2], "text");
}

TEST(DispatchRules, TextsBecomeUtf8) {
  // A byte that begins no UTF-8 character, in the method name or in a string parameter, appears in
  // the reply as its two-byte UTF-8 form.
  EXPECT_EQ(Dispatch("x\xB5", {}), "{\"method\":\"x\xC2\xB5\",\"error\":\"unknown Sorvik method: x\xC2\xB5\"}");
  EXPECT_EQ(Dispatch("Mixed", {"1", "1", "\xB5s", "true"}),
            "{\"method\":\"Mixed\",\"parameters\":[1,1,\"\xC2\xB5s\",true],\"result\":\"ran\"}");
}

// Query texts are the client's UTF-8: the action gets Latin-1 (JSON texts
// stay UTF-8 for their parser), a character beyond Latin-1 makes the
// parameter invalid and is echoed as it came; a byte that begins no UTF-8
// character is taken as Latin-1.
TEST(DispatchRules, QueryTextsAreDecodedFromUtf8) {
  // Case for the UTF-8 decoding rules: the text that is dispatched, and what the reply and the
  // action must show.
  struct Utf8Case {
    const char* what;
    std::string name;
    std::vector<std::string> params;
    std::string reply;
    std::string received;  // the action's text of the string parameter; "" when it must not run
  };
  const Utf8Case cases[] = {
      {"two-byte character",
       "Mixed",
       {"1", "1", "caf\xC3\xA9", "true"},
       "{\"method\":\"Mixed\",\"parameters\":[1,1,\"caf\xC3\xA9\",true],\"result\":\"ran\"}",
       "caf\xE9"},
      {"micro sign",
       "Mixed",
       {"1", "1", "\xC2\xB5s", "false"},
       "{\"method\":\"Mixed\",\"parameters\":[1,1,\"\xC2\xB5s\",false],\"result\":\"ran\"}",
       "\xB5s"},
      {"Latin-1 bytes",
       "Mixed",
       {"1", "1", "\xE9t\xE9", "true"},
       "{\"method\":\"Mixed\",\"parameters\":[1,1,\"\xC3\xA9t\xC3\xA9\",true],\"result\":\"ran\"}",
       "\xE9t\xE9"},
      {"euro sign",
       "Mixed",
       {"1", "1", "5 \xE2\x82\xAC", "true"},
       "{\"method\":\"Mixed\",\"parameters\":[1,1,\"5 \xE2\x82\xAC\",true],"
       "\"error\":\"parameter 3 is of invalid type\"}",
       ""},
      {"four-byte character",
       "Mixed",
       {"1", "1", "\xF0\x9F\x98\x80", "true"},
       "{\"method\":\"Mixed\",\"parameters\":[1,1,\"\xF0\x9F\x98\x80\",true],"
       "\"error\":\"parameter 3 is of invalid type\"}",
       ""},
      {"full-width digit",
       "Mixed",
       {"\xEF\xBC\x91", "1", "s", "true"},
       "{\"method\":\"Mixed\",\"parameters\":[\"\xEF\xBC\x91\",1,\"s\",true],"
       "\"error\":\"parameter 1 is of invalid type\"}",
       ""},
      {"JSON text",
       "Json",
       {"[\"caf\xC3\xA9\"]"},
       "{\"method\":\"Json\",\"parameters\":[\"[\\\"caf\xC3\xA9\\\"]\"],\"result\":\"ran\"}",
       "[\"caf\xC3\xA9\"]"},
      {"JSON text beyond Latin-1",
       "Json",
       {"[\"\xE2\x82\xAC\"]"},
       "{\"method\":\"Json\",\"parameters\":[\"[\\\"\xE2\x82\xAC\\\"]\"],"
       "\"error\":\"parameter 1 is of invalid type\"}",
       ""},
      {"method name",
       "Qx\xC3\xA9",
       {},
       "{\"method\":\"Qx\xC3\xA9\",\"error\":\"unknown Sorvik method: Qx\xC3\xA9\"}",
       ""},
  };
  for (const Utf8Case& c : cases) {
    recorded = {};
    EXPECT_EQ(Dispatch(c.name, c.params), c.reply) << c.what;
    // A case with an empty received text expects the action not to run; otherwise it must have run
    // once.
    EXPECT_EQ(recorded.calls, c.received.empty() ? 0 : 1) << c.what;
    if (recorded.calls == 1) {
      // The string parameter is the third one of "Mixed" and the only one of "Json".
      EXPECT_EQ(recorded.texts.at(c.name == "Json" ? 0 : 2), c.received) << c.what;
    }
  }
}

}  // namespace
}  // namespace sorvik::ws
