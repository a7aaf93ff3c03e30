// sorvikvmu-standin --variant=login seen from another process through a
// plain client: the session protocol, each knob, and a log that never
// shows the password or an issued session id.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuProcess.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "0123456789abcdef0123456789abcdef";
// Every query goes to this path with the command in the query string.
const std::string kClient = "/fcgi-bin/VMUClient.fcgi";

// Frees parsed trees with cJSON_Delete. Json is null when the text did not parse, which the
// nonjson login case checks.
struct JsonFree {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

Json Parse(const std::string& text) { return Json(cJSON_ParseWithLength(text.data(), text.size())); }

// Always writes the same path, so each new fixture overwrites the previous file.
std::string PasswordFile(const std::string& content) {
  const std::string path = TempDir() + "/password";
  std::ofstream(path) << content;
  return path;
}

// Lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12.
bool IsSessionIdForm(const std::string& id) {
  // 36 is 32 hexadecimal digits plus dashes at positions 8, 13, 18 and 23.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : std::string("0123456789abcdef").find(id[i]) == std::string::npos) return false;
  }
  return true;
}

class LoginStandIn : public ::testing::Test {
 protected:
  LoginStandIn() : device_({"--variant=login", "--password-file=" + PasswordFile(std::string(kPassword) + "\n")}) {}

  HttpResult Query(const std::string& query) { return HttpGet(device_.Url(kClient + "?" + query)); }

  // Logs in; returns the session id ("" when the reply carried none).
  std::string Login() {
    // The reply is expected as an array whose first object carries "uuid".
    const HttpResult reply = Query(std::string("login=user+") + kPassword + "+write");
    const Json json = Parse(reply.body);
    const char* uuid = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(json.get(), 0), "uuid"));
    return uuid != nullptr ? uuid : "";
  }

  // The "fault" of a set reply, or -1.
  int Set(const std::string& assignment, const std::string& session) {
    // Returns -1 when the first object has no numeric "fault", for example when the reply is not
    // JSON.
    const Json json = Parse(Query("set=" + assignment + "&UUID=" + session).body);
    const cJSON* fault = cJSON_GetObjectItem(cJSON_GetArrayItem(json.get(), 0), "fault");
    return cJSON_IsNumber(fault) ? fault->valueint : -1;
  }

  // A module's object from getall.
  Json Module(const std::string& session, const std::string& identifier) {
    // Returns a deep copy because `all` is freed when the function returns; returns null if no
    // module matches.
    Json all = Parse(Query("getall&UUID=" + session).body);
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, all.get()) {
      if (std::string(cJSON_GetStringValue(cJSON_GetObjectItem(item, "identifier"))) == identifier) {
        return Json(cJSON_Duplicate(item, true));
      }
    }
    return nullptr;
  }

  static double Number(const Json& item, const char* key) {
    return cJSON_GetNumberValue(cJSON_GetObjectItem(item.get(), key));
  }

  VmuProcess device_;
};

// A wrong password or a wrong user gives 401. After logout the old id, an id that was never issued
// and a missing id all give 403, and an unknown command gives 400.
TEST_F(LoginStandIn, SessionProtocolWithSecretsHiddenInTheLog) {
  ASSERT_GT(device_.port(), 0) << device_.readyLine();
  const HttpResult refused = Query("login=user+ffffffffffffffffffffffffffffffff+write");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(Query("login=admin+" + std::string(kPassword) + "+write").status, 401);

  const std::string session = Login();
  EXPECT_TRUE(IsSessionIdForm(session)) << session;
  // Each login issues a new id, so two logins never share one.
  EXPECT_NE(Login(), session);

  EXPECT_EQ(Query("getall&UUID=" + session).status, 200);
  EXPECT_EQ(Set("LENS1+-1", session), 0);
  const Json lens = Module(session, "LENS1");
  EXPECT_EQ(Number(lens, "setvalue"), -1);
  EXPECT_EQ(Number(lens, "monitor"), -1);
  EXPECT_EQ(Query("rights=write&UUID=" + session).body, R"([{"rights":"write"}])");
  EXPECT_EQ(Query("logout&UUID=" + session).body, R"([{"logout":"ok"}])");
  for (const std::string& query :
       std::vector<std::string>{"getall&UUID=" + session, "getall&UUID=not-issued", "getall", "logout&UUID="}) {
    EXPECT_EQ(Query(query).status, 403) << query;
  }
  EXPECT_EQ(Query("bogus&UUID=" + session).status, 400);

  const std::string p = "/fcgi-bin/VMUClient.fcgi?";
  // Requests are numbered from 1, refused ones included. The password and every issued id show as
  // ***, while "not-issued" and an empty id are logged as sent.
  EXPECT_EQ(device_.Log(), (std::vector<std::string>{
                               "req 1 http " + p + "login=user+***+write", "req 2 http " + p + "login=admin+***+write",
                               "req 3 http " + p + "login=user+***+write", "req 4 http " + p + "login=user+***+write",
                               "req 5 http " + p + "getall&UUID=***", "req 6 http " + p + "set=LENS1+-1&UUID=***",
                               "req 7 http " + p + "getall&UUID=***", "req 8 http " + p + "rights=write&UUID=***",
                               "req 9 http " + p + "logout&UUID=***", "req 10 http " + p + "getall&UUID=***",
                               "req 11 http " + p + "getall&UUID=not-issued", "req 12 http " + p + "getall",
                               "req 13 http " + p + "logout&UUID=", "req 14 http " + p + "bogus&UUID=***"}));

  // The operator's console lists the sessions; nothing else prints them.
  EXPECT_EQ(device_.Command("sessions"), "ok sessions 2");
  // Over the whole child output, no line holds the password, and the session id appears only once,
  // on its closing line.
  const std::vector<std::string> output = device_.child().OutputLines();
  int listed = 0;
  for (const auto& line : output) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    if (line.find(session) != std::string::npos) {
      EXPECT_EQ(line, "session " + session + " closed");
      ++listed;
    }
  }
  EXPECT_EQ(listed, 1);
}

// getall gives six modules in a fixed order, and each has the string, number and two-element
// rc_init keys checked below.
TEST_F(LoginStandIn, ModuleTableCarriesTheKeysAndScaledIntegers) {
  ASSERT_GT(device_.port(), 0) << device_.readyLine();
  const std::string session = Login();
  const Json all = Parse(Query("getall&UUID=" + session).body);
  std::vector<std::string> identifiers;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, all.get()) {
    identifiers.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(item, "identifier")));
    for (const char* key : {"label", "unit"}) EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(item, key))) << key;
    for (const char* key :
         {"rc_code", "monitor", "setvalue", "digits", "write", "rc_pos_range_index", "rc_neg_range_index"}) {
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(item, key))) << identifiers.back() << " " << key;
    }
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(item, "rc_init")), 2) << identifiers.back();
  }
  EXPECT_EQ(identifiers,
            (std::vector<std::string>{"MODE", "IONMODE", "INTERLOCK", "LENS1", "EXTRACTOR", "TEMPERATURE"}));

  // A lens with three digits and two ranges, a fixed module (each range
  // is its init value), a read-only one without limits.
  const std::pair<const char*, const char*> modules[] = {
      {"LENS1",
       R"({"identifier":"LENS1","label":"Lens 1","rc_code":20,"monitor":2500,"setvalue":2500,"unit":"V","digits":3,)"
       R"("write":1,"virtual":0,"rc_init":[100000,-100000],"min":[-50000,-2000000],"max":[2000000,50000],)"
       R"("rc_pos_range_index":0,"rc_neg_range_index":1})"},
      {"EXTRACTOR",
       R"({"identifier":"EXTRACTOR","label":"Extractor","rc_code":14,"monitor":1200,"setvalue":1200,"unit":"V",)"
       R"("digits":1,"write":1,"virtual":0,"rc_init":[1200,-1200],"min":[1200,-1200],"max":[1200,-1200],)"
       R"("rc_pos_range_index":0,"rc_neg_range_index":1})"},
      {"TEMPERATURE", R"({"identifier":"TEMPERATURE","label":"Temperature","rc_code":62,"monitor":2345,"setvalue":0,)"
                      R"("unit":"degC","digits":2,"write":0,"virtual":1,"rc_init":[0,0],"rc_pos_range_index":0,)"
                      R"("rc_neg_range_index":0})"},
      {"IONMODE",
       R"({"identifier":"IONMODE","label":"Ion mode","rc_code":-1,"monitor":1,"setvalue":1,"unit":"","digits":0,)"
       R"("write":1,"rc_init":[1,2],"min":[1,2],"max":[1,2],"rc_pos_range_index":0,"rc_neg_range_index":1})"},
  };
  // Comparing the unformatted text also checks key order and which keys are missing: TEMPERATURE
  // has no min or max, and IONMODE has no "virtual".
  for (const auto& [identifier, text] : modules) {
    const Json module = Module(session, identifier);
    char* printed = cJSON_PrintUnformatted(module.get());
    EXPECT_EQ(std::string(printed != nullptr ? printed : ""), text);
    // The printed string belongs to the caller and is released with cJSON_free.
    cJSON_free(printed);
  }
}

// A command, then the steps of one session and what each must give.
struct KnobCase {
  const char* name;
  std::vector<std::string> commands;
  struct Step {
    std::string query;  // "{S}" stands for the session id
    std::string body;
  };
  std::vector<Step> steps;
};

// Lets gtest print only the case's name instead of dumping the struct.
void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.name; }

class LoginStandInKnobs : public LoginStandIn, public ::testing::WithParamInterface<KnobCase> {};

// Console commands run after login and must each answer "ok ". Then each step runs in order in the
// same session.
TEST_P(LoginStandInKnobs, ChangeWhatTheSessionGets) {
  const KnobCase& c = GetParam();
  ASSERT_GT(device_.port(), 0) << device_.readyLine();
  const std::string session = Login();
  ASSERT_FALSE(session.empty());
  for (const std::string& command : c.commands) {
    const std::string answer = device_.Command(command);
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << command << " -> " << answer;
  }
  for (const auto& step : c.steps) {
    std::string query = step.query;
    // Replaces only the first "{S}" in a step's query.
    if (const size_t at = query.find("{S}"); at != std::string::npos) query.replace(at, 3, session);
    EXPECT_EQ(Query(query).body, step.body) << step.query;
  }
}

// "fault 4 once" fails one set and then gives 0 again, while "fault 7" stays until "fault 0". Read
// rights fail sets with 4 until "rights write". Without any command, an unknown module gives 1,
// read-only TEMPERATURE gives 2, and the value 1.5 for LENS1 or 3 for IONMODE gives 3.
INSTANTIATE_TEST_SUITE_P(
    EachCommand, LoginStandInKnobs,
    ::testing::Values(KnobCase{"fault 4 once then rights",
                               {"fault 4 once"},
                               {{"set=LENS1+2500&UUID={S}", R"([{"fault":4}])"},
                                {"rights=write&UUID={S}", R"([{"rights":"write"}])"},
                                {"set=LENS1+2500&UUID={S}", R"([{"fault":0}])"}}},
                      KnobCase{
                          "fault stays",
                          {"fault 7"},
                          {{"set=LENS1+1&UUID={S}", R"([{"fault":7}])"}, {"set=LENS1+1&UUID={S}", R"([{"fault":7}])"}}},
                      KnobCase{"fault 0", {"fault 7", "fault 0"}, {{"set=LENS1+1&UUID={S}", R"([{"fault":0}])"}}},
                      KnobCase{"rights read",
                               {"rights read"},
                               {{"set=LENS1+1&UUID={S}", R"([{"fault":4}])"},
                                {"rights=write&UUID={S}", R"([{"rights":"read"}])"},
                                {"set=LENS1+1&UUID={S}", R"([{"fault":4}])"}}},
                      KnobCase{"rights write",
                               {"rights read", "rights write"},
                               {{"set=LENS1+1&UUID={S}", R"([{"fault":4}])"},
                                {"rights=write&UUID={S}", R"([{"rights":"write"}])"},
                                {"set=LENS1+1&UUID={S}", R"([{"fault":0}])"}}},
                      KnobCase{"device faults",
                               {},
                               {{"set=NOSUCH+1&UUID={S}", R"([{"fault":1}])"},
                                {"set=TEMPERATURE+1&UUID={S}", R"([{"fault":2}])"},
                                {"set=LENS1+1.5&UUID={S}", R"([{"fault":3}])"},
                                {"set=IONMODE+3&UUID={S}", R"([{"fault":3}])"}}}),
    [](const ::testing::TestParamInfo<KnobCase>& param) {
      // Replaces every character that is not a letter or digit with '_', since gtest test names
      // allow only letters, digits and underscores.
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(LoginStandIn, LoginShapesPolarityAndInterlock) {
  ASSERT_GT(device_.port(), 0) << device_.readyLine();
  const std::string login = std::string("login=user+") + kPassword + "+write";
  // "login bare" makes the reply a single object instead of an array, and "login nonjson" makes it
  // a 200 reply whose body does not parse. "login ok" brings back the array form that Login()
  // needs.
  EXPECT_EQ(device_.Command("login bare"), "ok login bare");
  const Json bare = Parse(Query(login).body);
  EXPECT_TRUE(cJSON_IsObject(bare.get()));
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(bare.get(), "uuid")));
  EXPECT_EQ(device_.Command("login nonjson"), "ok login nonjson");
  const HttpResult nonJson = Query(login);
  EXPECT_EQ(nonJson.status, 200);
  EXPECT_EQ(Parse(nonJson.body), nullptr) << nonJson.body;
  EXPECT_EQ(device_.Command("sessions"), "ok sessions 1");
  EXPECT_EQ(device_.Command("login ok"), "ok login ok");
  const std::string session = Login();
  ASSERT_FALSE(session.empty());

  // With negative polarity IONMODE's setvalue reads 2. A set to 1 is accepted and the monitor
  // follows, and "polarity pos" gives setvalue 1.
  EXPECT_EQ(device_.Command("polarity neg"), "ok polarity neg");
  EXPECT_EQ(Number(Module(session, "IONMODE"), "setvalue"), 2);
  EXPECT_EQ(Set("IONMODE+1", session), 0);
  EXPECT_EQ(Number(Module(session, "IONMODE"), "monitor"), 1);
  EXPECT_EQ(device_.Command("polarity neg"), "ok polarity neg");
  EXPECT_EQ(device_.Command("polarity pos"), "ok polarity pos");
  EXPECT_EQ(Number(Module(session, "IONMODE"), "setvalue"), 1);

  // A confirmation clears the interlock unless its cause stays.
  EXPECT_EQ(device_.Command("interlock 1"), "ok interlock 1");
  EXPECT_EQ(Number(Module(session, "INTERLOCK"), "monitor"), 1);
  EXPECT_EQ(Set("INTERLOCK+1", session), 0);
  EXPECT_EQ(Number(Module(session, "INTERLOCK"), "monitor"), 0);
  EXPECT_EQ(device_.Command("interlock 3 stuck"), "ok interlock 3 stuck");
  EXPECT_EQ(Set("INTERLOCK+1", session), 0);
  EXPECT_EQ(Number(Module(session, "INTERLOCK"), "monitor"), 3);

  // Console commands with unknown words, bad numbers or extra arguments must each answer with "err
  // ".
  for (const char* command : {"login other", "rights none", "fault -1", "fault 4 twice", "interlock x",
                              "interlock 1 loose", "polarity up", "set 1F64010104 1", "push"}) {
    const std::string answer = device_.Command(command);
    EXPECT_EQ(answer.rfind("err ", 0), 0u) << command << " -> " << answer;
  }
}

// Transport knobs can pick one kind of query, so a client's failure lines
// for that request show up while the rest of the session works.
TEST_F(LoginStandIn, DropsAndDelaysCanTargetOneKindOfQuery) {
  ASSERT_GT(device_.port(), 0) << device_.readyLine();
  const std::string session = Login();
  // The drop applies only to queries starting with "?set", and the 200 ms delay only to "?getall".
  // The rights query is untouched.
  EXPECT_EQ(device_.Command("drop " + kClient + "?set"), "ok drop " + kClient + "?set on");
  EXPECT_EQ(device_.Command("delay " + kClient + "?getall 200"), "ok delay " + kClient + "?getall 200");
  const HttpResult dropped = Query("set=LENS1+1&UUID=" + session);
  // A dropped request closes with no reply, which curl reports as CURLE_GOT_NOTHING.
  EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Query("getall&UUID=" + session).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(Query("rights=write&UUID=" + session).body, R"([{"rights":"write"}])");
  const std::vector<std::string> log = device_.Log();
  // The four entries are login, set, getall and rights. The dropped set is still logged as entry
  // 2, with its id masked.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "req 2 http " + kClient + "?set=LENS1+1&UUID=***");
}

TEST(LoginStandInOptions, APasswordFileIsNeeded) {
  const std::string empty = TempDir() + "/empty";
  std::ofstream(empty) << "\n";
  for (const std::string& file : {empty, TempDir() + "/missing"}) {
    VmuProcess device({"--variant=login", "--password-file=" + file});
    EXPECT_EQ(device.port(), 0);
    EXPECT_EQ(device.readyLine().rfind("err ready ", 0), 0u) << device.readyLine();
    EXPECT_EQ(device.child().Wait(20s), 1);
  }
}

}  // namespace
}  // namespace sorvik::test
