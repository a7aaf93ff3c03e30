// sorvikvmu-standin seen from another process through plain clients:
// every path, every command and option, each checked by what a client gets
// and by the line the stand-in's log shows.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestCertificates.h"
#include "TestSupport.h"
#include "VmuProcess.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A deleter so parsed cJSON trees are freed by unique_ptr.
struct JsonFree {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// The body need not be NUL-terminated. Invalid JSON gives null, which cJSON_IsArray and the array
// helpers treat as no array.
Json Parse(const std::string& text) { return Json(cJSON_ParseWithLength(text.data(), text.size())); }

// Returns "" when the key is missing or not a string, so callers can compare without null checks.
std::string Text(const cJSON* object, const char* key) {
  const char* value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, key));
  return value != nullptr ? value : "";
}

// The last `count` lines of the stand-in's log.
std::vector<std::string> LastLogLines(VmuProcess& device, size_t count) {
  // With fewer than `count` lines the whole log comes back, and the caller's size check then
  // fails.
  const std::vector<std::string> log = device.Log();
  if (log.size() < count) return log;
  return std::vector<std::string>(log.end() - static_cast<long>(count), log.end());
}

// The profile offers every kind of entry the client reads, and every SDO it
// names can be read.
TEST(VmuStandInProcess, BuiltInProfileCoversEveryEntryKindTheClientReads) {
  VmuProcess device({"--port=0"});
  ASSERT_GT(device.port(), 0) << device.readyLine();

  const HttpResult vmuCfg = HttpGet(device.Url("/vmu.cfg"));
  ASSERT_EQ(vmuCfg.status, 200);
  const Json entries = Parse(vmuCfg.body);
  ASSERT_TRUE(cJSON_IsArray(entries.get())) << vmuCfg.body;
  std::set<std::string> kinds;
  std::string names;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, entries.get()) {
    const std::string id = Text(entry, "ID");
    const std::string type = Text(entry, "TYPE");
    const std::string can = Text(entry, "CAN");
    // The kind is the ID's text after its last '_' plus the TYPE; for example, an ID ending in
    // "_MON" with TYPE MON gives "MON/MON".
    kinds.insert(id.substr(id.rfind('_') + 1) + "/" + type);
    // Only characters 8 and 9 of the CAN string are compared with "07", as in "2B40020107", which
    // later takes a value with decimals.
    if (can.size() >= 10 && can.substr(8, 2) == "07") kinds.insert("float");
    if (id.find("_ILIMIT") != std::string::npos) kinds.insert("ilimit");
    if (id.find("RFFREQ") != std::string::npos && Text(entry, "UNIT") == "Hz") kinds.insert("rffreq Hz");
    if (Text(entry, "DONTSAVE") == "1") kinds.insert("dontsave");
    if (Text(entry, "ONLYSETMANUAL") == "1") kinds.insert("onlysetmanual");
    if (!Text(entry, "ZEROVAL").empty()) kinds.insert("zeroval");
    if (id == "OPERATIONMODE_SET" && cJSON_GetArraySize(cJSON_GetObjectItem(entry, "ENUM")) == 2) kinds.insert("enum");
    if (id == "IONMODE_SET" || id == "INTERLOCK_SET") kinds.insert(id);
    // Collects every CAN as one "&"-joined query so a single readsdo request reads them all.
    names += (names.empty() ? "" : "&") + can;
  }
  for (const char* kind :
       {"SET/SET", "SET/TRIGGER", "MON/MON", "MANT/MON", "EXP/MON", "FLAG1/MON", "LABEL/CONST", "SET/MON", "float",
        "ilimit", "rffreq Hz", "dontsave", "onlysetmanual", "zeroval", "enum", "IONMODE_SET", "INTERLOCK_SET"}) {
    // The set holds each kind once, so a count of 1 means the profile has that kind.
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  }

  // One code per kind of module, numbers and texts alike; two ranges each.
  const Json rc = Parse(HttpGet(device.Url("/vmu1rc.cfg")).body);
  ASSERT_TRUE(cJSON_IsArray(rc.get()));
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetArrayItem(rc.get(), 0), "MIN")), 2);
  std::set<int> codes;
  cJSON_ArrayForEach(entry, rc.get()) {
    const cJSON* code = cJSON_GetObjectItem(entry, "VMU1RC");
    // Codes may be JSON numbers or numeric strings; both are gathered as ints, so the set compares
    // them alike.
    if (cJSON_IsNumber(code)) codes.insert(code->valueint);
    if (cJSON_IsString(code)) codes.insert(std::atoi(code->valuestring));
  }
  EXPECT_EQ(codes, (std::set<int>{6, 14, 20, 62, 75, 89}));
  const Json ranges = Parse(HttpGet(device.Url("/ranges.cfg")).body);
  ASSERT_TRUE(cJSON_IsArray(ranges.get()));
  EXPECT_EQ(Text(cJSON_GetArrayItem(ranges.get(), 0), "ID"), "IONMODE_SET");

  const Json values = Parse(HttpGet(device.Url("/cgi-bin/readsdo?" + names)).body);
  // One value per profile entry, and none may read "ERR".
  ASSERT_EQ(cJSON_GetArraySize(values.get()), cJSON_GetArraySize(entries.get()));
  cJSON_ArrayForEach(entry, values.get()) EXPECT_NE(Text(entry, "VAL"), "ERR") << Text(entry, "CAN");
}

// Reads, writes and the other paths, each logged as it arrived.
TEST(VmuStandInProcess, AnswersValueRequestsAndLogsThemInOrder) {
  VmuProcess device({});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  struct Exchange {
    std::string request;
    long status;
    std::string body;
  };
  // One CAN answers a bare object, several answer an array, and an unknown CAN answers "ERR".
  // Writes echo their values and a later read shows them. Node "1f" is answered as "1F", and
  // setnmt 2 gives STOPPED while 7 is refused. The PDO length is half the hex digits, so an odd
  // count or 9 bytes (18 digits) gives 400.
  const Exchange exchanges[] = {
      {"/cgi-bin/readsdo?1F64010104", 200, R"({"CAN":"1F64010104","VAL":"10000"})"},
      {"/cgi-bin/readsdo?1F64010104&7F00000004", 200,
       R"([{"CAN":"1F64010104","VAL":"10000"},{"CAN":"7F00000004","VAL":"ERR"}])"},
      {"/cgi-bin/writesdo?1F64010104=-250&2B40020107=1500.0000000000000&7F00000004=1", 200,
       R"([{"CAN":"1F64010104","VAL":"-250"},{"CAN":"2B40020107","VAL":"1500.0000000000000"},)"
       R"({"CAN":"7F00000004","VAL":"ERR"}])"},
      {"/cgi-bin/readsdo?1F64010104&2B40020107", 200,
       R"([{"CAN":"1F64010104","VAL":"-250"},{"CAN":"2B40020107","VAL":"1500.0000000000000"}])"},
      {"/cgi-bin/writesdo?", 200, "[]"},
      {"/cgi-bin/getnmt?1F", 200, R"([{"NODE":"1F","VAL":"OPERATIONAL"}])"},
      {"/cgi-bin/setnmt?1F=2", 200, R"([{"NODE":"1F","VAL":"2"}])"},
      {"/cgi-bin/getnmt?1f", 200, R"([{"NODE":"1F","VAL":"STOPPED"}])"},
      {"/cgi-bin/setnmt?1F=7", 200, R"([{"NODE":"1F","VAL":"ERR"}])"},
      {"/cgi-bin/getnmt?7E", 200, R"([{"NODE":"7E","VAL":"ERR"}])"},
      {"/cgi-bin/sendpdo?COB-ID=384&DATA=01AB00", 200, R"j({"COB-ID":384,"DATA length (bytes)":3})j"},
      {"/cgi-bin/sendpdo?COB-ID=-2147483648&DATA=", 200, R"j({"COB-ID":-2147483648,"DATA length (bytes)":0})j"},
      {"/cgi-bin/sendpdo?COB-ID=384&DATA=01A", 400, ""},
      {"/cgi-bin/sendpdo?COB-ID=384&DATA=000000000000000000", 400, ""},
      {"/nothing/here?x", 404, "<HTML>404 Not Found</HTML>"},
  };
  std::vector<std::string> expectedLog;
  for (const Exchange& e : exchanges) {
    const HttpResult reply = HttpGet(device.Url(e.request));
    EXPECT_EQ(reply.status, e.status) << e.request;
    // The body of a 400 reply is not compared.
    if (e.status != 400) {
      EXPECT_EQ(reply.body, e.body) << e.request;
    }
    // Every request, 400 and 404 included, is expected in the log, numbered from 1 in arrival
    // order.
    expectedLog.push_back("req " + std::to_string(expectedLog.size() + 1) + " http " + e.request);
  }
  EXPECT_EQ(device.Log(), expectedLog);
}

// A command, then requests and what each must give; status 0 means the
// connection closed without a reply.
struct CommandCase {
  // Shown by gtest when a case fails.
  const char* name;
  std::vector<std::string> commands;
  struct Exchange {
    std::string request;
    long status;
    std::string body;
  };
  std::vector<Exchange> exchanges;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class VmuStandInCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(VmuStandInCommands, ChangeWhatTheNextRequestsGet) {
  const CommandCase& c = GetParam();
  VmuProcess device({});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  for (const std::string& command : c.commands) {
    const std::string answer = device.Command(command);
    // Every command must be accepted before the requests run.
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << command << " -> " << answer;
  }
  for (const auto& e : c.exchanges) {
    const HttpResult reply = HttpGet(device.Url(e.request));
    EXPECT_EQ(reply.status, e.status) << e.request;
    if (e.status == 0) {
      // Status 0 is expected to come with CURLE_GOT_NOTHING: the connection closed before any byte
      // of a reply.
      EXPECT_EQ(reply.code, CURLE_GOT_NOTHING) << e.request;
    } else {
      EXPECT_EQ(reply.body, e.body) << e.request;
    }
  }
  // Dropped requests are logged too, as they arrived.
  const std::vector<std::string> log = LastLogLines(device, c.exchanges.size());
  ASSERT_EQ(log.size(), c.exchanges.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i], "req " + std::to_string(i + 1) + " http " + c.exchanges[i].request);
  }
}

const std::string kLens = "/cgi-bin/readsdo?1F64010104";
const std::string kLensValue = R"({"CAN":"1F64010104","VAL":"10000"})";

// The cases expect several behaviours. "echo short" answers only the first pair of a write, yet
// the second value is still stored. "status" changes the code but not the body, and status 0
// restores the usual reply. "drop" with "?1F" drops only writes whose query starts with 1F, and
// the dropped write leaves the lens at 10000. "fail 2" drops two requests on different paths.
INSTANTIATE_TEST_SUITE_P(
    EachCommand, VmuStandInCommands,
    ::testing::Values(
        CommandCase{"set",
                    {"set 1F64010404 Lens one"},
                    {{"/cgi-bin/readsdo?1F64010404", 200, R"({"CAN":"1F64010404","VAL":"Lens one"})"}}},
        CommandCase{"err",
                    {"err 1F64010204 on"},
                    {{"/cgi-bin/readsdo?1F64010204&1F64010104", 200,
                      R"([{"CAN":"1F64010204","VAL":"ERR"},{"CAN":"1F64010104","VAL":"10000"}])"},
                     {"/cgi-bin/writesdo?1F64010204=5", 200, R"([{"CAN":"1F64010204","VAL":"ERR"}])"}}},
        CommandCase{"err off",
                    {"err 1F64010204 on", "err 1F64010204 off"},
                    {{"/cgi-bin/readsdo?1F64010204", 200, R"({"CAN":"1F64010204","VAL":"9998"})"}}},
        CommandCase{"echo short",
                    {"echo short"},
                    {{"/cgi-bin/writesdo?1F64010104=1&1F64020104=2", 200, R"([{"CAN":"1F64010104","VAL":"1"}])"},
                     {"/cgi-bin/readsdo?1F64020104", 200, R"({"CAN":"1F64020104","VAL":"2"})"}}},
        CommandCase{"echo nonjson", {"echo nonjson"}, {{"/cgi-bin/writesdo?1F64010104=1", 200, "write failed"}}},
        CommandCase{"echo ok",
                    {"echo nonjson", "echo ok"},
                    {{"/cgi-bin/writesdo?1F64010104=1", 200, R"([{"CAN":"1F64010104","VAL":"1"}])"}}},
        CommandCase{"single array", {"single array"}, {{kLens, 200, "[" + kLensValue + "]"}}},
        CommandCase{"single object", {"single array", "single object"}, {{kLens, 200, kLensValue}}},
        CommandCase{"nmt state",
                    {"nmt 1F PRE-OPERATIONAL"},
                    {{"/cgi-bin/getnmt?1F", 200, R"([{"NODE":"1F","VAL":"PRE-OPERATIONAL"}])"}}},
        CommandCase{"nmt err",
                    {"nmt 1f err"},
                    {{"/cgi-bin/setnmt?1F=2", 200, R"([{"NODE":"1F","VAL":"ERR"}])"},
                     {"/cgi-bin/getnmt?1F", 200, R"([{"NODE":"1F","VAL":"ERR"}])"}}},
        CommandCase{"nmt wrongnode",
                    {"nmt 1F wrongnode"},
                    {{"/cgi-bin/getnmt?1F", 200, R"([{"NODE":"20","VAL":"OPERATIONAL"}])"}}},
        CommandCase{"nmt two",
                    {"nmt 1F two"},
                    {{"/cgi-bin/setnmt?1F=1", 200, R"([{"NODE":"1F","VAL":"1"},{"NODE":"1F","VAL":"1"}])"}}},
        CommandCase{"nmt state clears fault",
                    {"nmt 1F err", "nmt 1F STOPPED"},
                    {{"/cgi-bin/getnmt?1F", 200, R"([{"NODE":"1F","VAL":"STOPPED"}])"}}},
        CommandCase{"pdo mismatch",
                    {"pdo mismatch"},
                    {{"/cgi-bin/sendpdo?COB-ID=384&DATA=01AB00", 200, R"j({"COB-ID":384,"DATA length (bytes)":4})j"}}},
        CommandCase{"pdo ok",
                    {"pdo mismatch", "pdo ok"},
                    {{"/cgi-bin/sendpdo?COB-ID=1&DATA=FF", 200, R"j({"COB-ID":1,"DATA length (bytes)":1})j"}}},
        CommandCase{"status",
                    {"status /cgi-bin/readsdo 500", "status /cgi-bin/getnmt? 404"},
                    {{kLens, 500, kLensValue}, {"/cgi-bin/getnmt?1F", 404, R"([{"NODE":"1F","VAL":"OPERATIONAL"}])"}}},
        CommandCase{"status redirect", {"status /cgi-bin/readsdo 302"}, {{kLens, 302, kLensValue}}},
        CommandCase{
            "status usual", {"status /cgi-bin/readsdo 500", "status /cgi-bin/readsdo 0"}, {{kLens, 200, kLensValue}}},
        CommandCase{"drop",
                    {"drop /cgi-bin/writesdo?1F"},
                    {{"/cgi-bin/writesdo?1F64010104=7", 0, ""},
                     {"/cgi-bin/writesdo?0A20040104=2", 200, R"([{"CAN":"0A20040104","VAL":"2"}])"},
                     {"/cgi-bin/readsdo?1F64010104&0A20040104", 200,
                      R"([{"CAN":"1F64010104","VAL":"10000"},{"CAN":"0A20040104","VAL":"2"}])"}}},
        CommandCase{"drop off", {"drop /cgi-bin/readsdo", "drop /cgi-bin/readsdo off"}, {{kLens, 200, kLensValue}}},
        CommandCase{"fail", {"fail 2"}, {{kLens, 0, ""}, {"/vmu.cfg", 0, ""}, {kLens, 200, kLensValue}}},
        CommandCase{"fail path",
                    {"fail 1 /cgi-bin/writesdo"},
                    {{kLens, 200, kLensValue},
                     {"/cgi-bin/writesdo?1F64010104=7", 0, ""},
                     {"/cgi-bin/writesdo?1F64010104=8", 200, R"([{"CAN":"1F64010104","VAL":"8"}])"}}}),
    [](const ::testing::TestParamInfo<CommandCase>& param) {
      // gtest names allow only letters, digits and '_', so "nmt state clears fault" becomes
      // "nmt_state_clears_fault".
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(VmuStandInProcess, CommandsRefuseWhatTheyCannotDo) {
  VmuProcess device({});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  // Each command is refused for its arguments (an unknown CAN, a missing value, a word that is not
  // on/off, a number or a known choice, a negative or extra argument) or for being unknown.
  for (const char* command : {"set 7F00000004 1", "set 1F64010104", "err 1F64010104 maybe", "nmt 7E STOPPED",
                              "nmt zz err", "echo long", "single many", "pdo wrong", "delay /vmu.cfg soon",
                              "status /vmu.cfg 42", "drop /vmu.cfg maybe", "fail -1", "fail 1 /a /b", "bogus"}) {
    const std::string answer = device.Command(command);
    EXPECT_EQ(answer.rfind("err ", 0), 0u) << command << " -> " << answer;
  }
  // The refused commands must have left the lens value unchanged.
  EXPECT_EQ(HttpGet(device.Url(kLens)).body, kLensValue);
}

// The update stream: changes arrive as text frames, pings are answered
// with pongs that the log shows with their payloads, wsclose ends it.
TEST(VmuStandInProcess, UpdateStreamPushesChangesAndRecordsPongs) {
  VmuProcess device({});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  WsClient client(device.port(), "/v1/updates_ws");
  ASSERT_TRUE(client.connected());
  // The upgrade request is the only logged line so far; WaitFor polls until it shows.
  EXPECT_TRUE(WaitFor([&] { return device.Log() == std::vector<std::string>{"req 1 ws /v1/updates_ws"}; }));
  // The upgrade is logged when it arrives; pushes reach the stream only once
  // the handshake is done, which a push that counts one connection shows.
  ASSERT_TRUE(WaitFor([&] { return device.Command("push") == "ok push 1"; }));

  // Builds a matcher for a text frame (opcode 1) with exactly that payload.
  const auto textIs = [](const std::string& text) {
    return [text](const WsClient::Frame& f) { return f.opcode == 1 && f.payload == text; };
  };
  EXPECT_EQ(device.Command("set 1F64010204 1234"), "ok set 1F64010204 1234");
  // Each change arrives as an array with one element.
  EXPECT_TRUE(client.WaitForFrame(textIs(R"([{"CAN":"1F64010204","VAL":"1234"}])")));
  EXPECT_EQ(device.Command("err 1F64010204 on"), "ok err 1F64010204 on");
  EXPECT_TRUE(client.WaitForFrame(textIs(R"([{"CAN":"1F64010204","VAL":"ERR"}])")));
  // The HTTP write counts as request 2 in the log and, like the commands, pushes the changed lens
  // value.
  EXPECT_EQ(HttpGet(device.Url("/cgi-bin/writesdo?1F64010104=42&1F64010204=1")).status, 200);
  EXPECT_TRUE(client.WaitForFrame(textIs(R"([{"CAN":"1F64010104","VAL":"42"}])")));

  // Push sends the whole value set to every open stream and answers with the number of streams;
  // the built-in profile is expected to give 20 values.
  EXPECT_EQ(device.Command("push"), "ok push 1");
  WsClient::Frame all;
  ASSERT_TRUE(client.WaitForFrame([](const WsClient::Frame& f) { return f.opcode == 1; }, &all));
  const Json values = Parse(all.payload);
  EXPECT_EQ(cJSON_GetArraySize(values.get()), 20) << all.payload;

  // The payload carries a control byte. WsClient answers the ping with a pong, which is logged as
  // request 3 with the byte escaped as \x01.
  EXPECT_EQ(device.Command("ping a b\x01"), "ok ping 1");
  EXPECT_TRUE(client.WaitForFrame([](const WsClient::Frame& f) { return f.opcode == 9 && f.payload == "a b\x01"; }));
  EXPECT_TRUE(WaitFor([&] {
    const auto log = device.Log();
    return !log.empty() && log.back() == "req 3 ws pong a b\\x01";
  })) << ::testing::PrintToString(device.Log());

  EXPECT_EQ(device.Command("wsclose"), "ok wsclose 1");
  EXPECT_TRUE(client.WaitUntilClosed());
  // Once the stream has closed, push reaches no stream.
  EXPECT_TRUE(WaitFor([&] { return device.Command("push") == "ok push 0"; }));
}

TEST(VmuStandInProcess, WithoutTheUpdateStreamTheUpgradeIsAPlainRequest) {
  // With --no-ws the upgrade is answered as an ordinary request, so the client fails to connect.
  // The request is logged as http, and a ping reaches no stream.
  VmuProcess device({"--no-ws"});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  WsClient client(device.port(), "/v1/updates_ws");
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(device.Log(), std::vector<std::string>{"req 1 http /v1/updates_ws"});
  EXPECT_EQ(device.Command("ping x"), "ok ping 0");
}

TEST(VmuStandInProcess, DelaysHoldTheReplyAndEndOnQuit) {
  VmuProcess device({});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  // A delay holds the reply for at least its milliseconds, and the reply then arrives as usual.
  EXPECT_EQ(device.Command("delay /ranges.cfg 300"), "ok delay /ranges.cfg 300");
  const auto start = std::chrono::steady_clock::now();
  const HttpResult delayed = HttpGet(device.Url("/ranges.cfg"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(delayed.status, 200);

  // The 60 s delay with a 50 s curl timeout leaves the request pending. A log of two lines shows
  // it arrived, since requests are logged before the delay. Quit must end it with no reply and
  // exit 0.
  EXPECT_EQ(device.Command("delay /ranges.cfg 60000"), "ok delay /ranges.cfg 60000");
  auto pending = std::async(std::launch::async, [&] { return HttpGet(device.Url("/ranges.cfg"), {}, 50s); });
  ASSERT_TRUE(WaitFor([&] { return device.Log().size() == 2; }));
  EXPECT_EQ(device.Command("quit"), "ok quit");
  EXPECT_EQ(device.child().Wait(20s), 0);
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pending.get().code, CURLE_GOT_NOTHING);
}

TEST(VmuStandInProcess, BusyDeviceAnswersTheConfigurationWithTheBusyPage) {
  VmuProcess device({"--busy"});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  // Only the configuration is replaced by the busy page; value requests still answer normally.
  EXPECT_NE(HttpGet(device.Url("/vmu.cfg")).body.find("<HTML>VMU already in use from<br>"), std::string::npos);
  EXPECT_EQ(HttpGet(device.Url(kLens)).body, kLensValue);
}

TEST(VmuStandInProcess, ConfigFolderReplacesTheProfile) {
  const std::string folder = TempDir() + "/profile";
  // `mkdir -p` also succeeds when the folder already exists.
  ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
  std::ofstream(folder + "/vmu.cfg") << R"([{"ID":"FOO_SET","TYPE":"SET","CAN":"0B00000104"},)"
                                     << R"({"ID":"FOO_LABEL","TYPE":"CONST","CAN":"0B00000204"}])";
  // The embedded NUL checks that files are served byte for byte rather than as C strings.
  const std::string withNul("[]\0tail", 7);
  std::ofstream(folder + "/ranges.cfg", std::ios::binary) << withNul;
  VmuProcess device({"--config-dir=" + folder});
  ASSERT_GT(device.port(), 0) << device.readyLine();
  EXPECT_EQ(HttpGet(device.Url("/ranges.cfg")).body, withNul);
  // The folder has no vmu1rc.cfg, so that path gives 404.
  EXPECT_EQ(HttpGet(device.Url("/vmu1rc.cfg")).status, 404);
  // Only CANs from the folder's profile are known; the built-in lens now reads ERR. The SET entry
  // is expected to start at "0" and the CONST entry to read "FOO".
  EXPECT_EQ(HttpGet(device.Url("/cgi-bin/readsdo?0B00000104&0B00000204&1F64010104")).body,
            R"([{"CAN":"0B00000104","VAL":"0"},{"CAN":"0B00000204","VAL":"FOO"},{"CAN":"1F64010104","VAL":"ERR"}])");
  EXPECT_EQ(HttpGet(device.Url("/cgi-bin/getnmt?0B")).body, R"([{"NODE":"0B","VAL":"OPERATIONAL"}])");
}

// In https mode one port answers plain HTTP (whose "/vmu.cfg" asks for
// HTTPS), TLS and the plain WebSocket.
TEST(VmuStandInProcess, HttpsModeAnswersPlainTlsAndWebSocketOnOnePort) {
  // A self-made certificate for "localhost"; its file also serves curl as the CA to trust.
  const TestCertificate made = MakeTestCertificate("localhost");
  ASSERT_FALSE(made.certFile.empty());
  const std::string& cert = made.certFile;
  VmuProcess device({"--https", "--cert=" + cert, "--key=" + made.keyFile});
  ASSERT_GT(device.port(), 0) << device.readyLine();

  const HttpResult plain = HttpGet(device.Url("/vmu.cfg"));
  EXPECT_NE(plain.body.find("HTTPS"), std::string::npos);
  EXPECT_FALSE(cJSON_IsArray(Parse(plain.body).get()));
  const HttpResult tls = HttpGet(device.Url("/vmu.cfg", true), cert);
  EXPECT_EQ(tls.code, CURLE_OK);
  EXPECT_TRUE(cJSON_IsArray(Parse(tls.body).get()));
  // Reaches the device by the certificate's host name rather than by 127.0.0.1.
  EXPECT_EQ(HttpGet("https://localhost:" + std::to_string(device.port()) + kLens, cert).body, kLensValue);
  // Another trust store refuses the device; nothing reaches it.
  EXPECT_EQ(HttpGet(device.Url("/vmu.cfg", true)).code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(HttpGet(device.Url(kLens)).body, kLensValue);
  WsClient client(device.port(), "/v1/updates_ws");
  EXPECT_TRUE(client.connected());

  EXPECT_TRUE(WaitFor([&] {
    // Each line names how its request came: plain http, https, or the WebSocket upgrade.
    return device.Log() == std::vector<std::string>{"req 1 http /vmu.cfg", "req 2 https /vmu.cfg",
                                                    "req 3 https " + kLens, "req 4 http " + kLens,
                                                    "req 5 ws /v1/updates_ws"};
  })) << ::testing::PrintToString(device.Log());
}

// What the program does with its options: serve (exit 0 on quit), refuse
// them (exit 2), or fail to start (exit 1).
TEST(VmuStandInProcess, OptionsAreCheckedBeforeItServes) {
  // A port taken by another listener.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 on loopback lets the system choose a free port, which getsockname then reads
  // back. Listening keeps that port occupied.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const std::string takenPort = std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Options the parser refuses are expected to exit with 2; those it accepts but cannot start
  // with, such as a missing folder, a taken port or an unreadable certificate, exit with 1.
  const Case cases[] = {
      {{"--port=70000"}, 2},
      {{"--port=x"}, 2},
      {{"--verbose"}, 2},
      {{"--https"}, 2},
      {{"--cert=c.pem"}, 2},
      {{"--variant=login"}, 2},
      {{"--variant=login", "--password-file=p", "--busy"}, 2},
      {{"--password-file=p"}, 2},
      {{"--config-dir=/nonexistent-folder"}, 1},
      {{"--port=" + takenPort}, 1},
      {{"--https", "--cert=/nonexistent.pem"}, 1},
  };
  for (const Case& c : cases) {
    VmuProcess device(c.args);
    // Neither kind of failure prints an "ok ready" line, so the port stays 0.
    EXPECT_EQ(device.port(), 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(device.child().Wait(20s), c.exitCode) << ::testing::PrintToString(c.args);
  }
  // The refusal names the port and the cause.
  {
    VmuProcess device({"--port=" + takenPort});
    // The err line names the port and the system's error text.
    EXPECT_EQ(device.readyLine(), "err ready cannot listen on port " + takenPort + ": Address already in use");
  }
  close(taken);
  // The port now free: the program takes it as asked.
  VmuProcess device({"--port=" + takenPort});
  EXPECT_EQ(device.readyLine(), "ok ready port=" + takenPort);
  EXPECT_EQ(device.Command("quit"), "ok quit");
  EXPECT_EQ(device.child().Wait(20s), 0);
}

}  // namespace
}  // namespace sorvik::test
