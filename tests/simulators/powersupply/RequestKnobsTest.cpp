// The stand-ins' shared pieces in process: which knob a request takes, how
// log lines print, and which option sets the program accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "vmusim/RequestKnobs.h"
#include "vmusim/RequestLog.h"
#include "vmusim/StandInOptions.h"

namespace sorvik::sim::vmu {
namespace {

using namespace std::chrono_literals;

// One request and the fate Take must give it. A query of nullopt stands for a path with no '?' at
// all, which is not the same as an empty query; zero delay and zero status mean the usual reply.
struct KnobCase {
  std::string path;
  std::optional<std::string> query;
  int delayMs;
  bool drop;
  int status;
};

// The cases expect each kind of knob (delay, drop, status) to be looked up on its own. The key's
// path must equal the request's path as a whole, and any query part of the key must begin the
// request's query. Among the keys that match, the longest one decides.
TEST(RequestKnobs, TheLongestMatchingKeyOfEachKindDecides) {
  RequestKnobs knobs;
  knobs.SetDelay("/fcgi-bin/VMUClient.fcgi", 100);
  // The longer "?set" key gives set queries 200 ms, while getall and logout fall back to the 100
  // ms of the bare path.
  knobs.SetDelay("/fcgi-bin/VMUClient.fcgi?set", 200);
  // This drop key does not displace the delay key, so logout is both delayed 100 ms and dropped.
  knobs.SetDrop("/fcgi-bin/VMUClient.fcgi?logout", true);
  knobs.SetStatus("/cgi-bin/writesdo?", 500);
  knobs.SetDrop("/cgi-bin/readsdo?1F", true);
  knobs.SetDrop("/gone", true);
  // Setting drop back to false leaves "/gone" behaving as if it had no key.
  knobs.SetDrop("/gone", false);
  // The "fcgiX" case finds no key because "fcgi" is only a string prefix of its path. Writesdo
  // gets 500 from the key ending in "?" both with an empty query and with none. The second readsdo
  // case is not dropped because "1F" only appears later in its query rather than starting it.
  const KnobCase cases[] = {
      {"/fcgi-bin/VMUClient.fcgi", std::nullopt, 100, false, 0},
      {"/fcgi-bin/VMUClient.fcgi", "getall&UUID=x", 100, false, 0},
      {"/fcgi-bin/VMUClient.fcgi", "set=LENS+1&UUID=x", 200, false, 0},
      {"/fcgi-bin/VMUClient.fcgi", "logout&UUID=x", 100, true, 0},
      {"/fcgi-bin/VMUClient.fcgiX", "set", 0, false, 0},
      {"/cgi-bin/writesdo", "", 0, false, 500},
      {"/cgi-bin/writesdo", std::nullopt, 0, false, 500},
      {"/cgi-bin/readsdo", "1F64010104", 0, true, 0},
      {"/cgi-bin/readsdo", "0A20010104&1F64010104", 0, false, 0},
      {"/cgi-bin/readsdo", std::nullopt, 0, false, 0},
      {"/gone", std::nullopt, 0, false, 0},
  };
  for (const KnobCase& c : cases) {
    const RequestFate fate = knobs.Take(c.path, c.query);
    // "(none)" in the failure label tells a missing query apart from an empty one.
    const std::string where = c.path + "?" + c.query.value_or("(none)");
    EXPECT_EQ(fate.delayMs, c.delayMs) << where;
    EXPECT_EQ(fate.drop, c.drop) << where;
    EXPECT_EQ(fate.status, c.status) << where;
  }
}

// The fail counter drops the next requests whatever their path; "/b" has no keys of its own and is
// still dropped. Setting status 200 counts as the usual reply, and Take reports it as 0.
TEST(RequestKnobs, FailDropsTheNextRequestsAndZeroPutsBackTheUsual) {
  RequestKnobs knobs;
  knobs.SetDelay("/a", 50);
  knobs.SetStatus("/a", 404);
  knobs.FailNext(2);
  EXPECT_TRUE(knobs.Take("/a", std::nullopt).drop);
  EXPECT_TRUE(knobs.Take("/b", "x").drop);
  EXPECT_FALSE(knobs.Take("/a", std::nullopt).drop);
  knobs.SetDelay("/a", 0);
  knobs.SetStatus("/a", 200);
  const RequestFate fate = knobs.Take("/a", std::nullopt);
  EXPECT_EQ(fate.delayMs, 0);
  EXPECT_EQ(fate.status, 0);
}

// Each path keeps its own counter, and the longest matching key spends its count first. The first
// 1F write uses the "?1F" count of 1. The next 1F write and the 0A write spend the two of the bare
// path, after which no write is dropped.
TEST(RequestKnobs, FailByPathDropsOnlyThatPathsNextRequests) {
  RequestKnobs knobs;
  knobs.FailNext("/cgi-bin/writesdo", 2);
  knobs.FailNext("/cgi-bin/writesdo?1F", 1);
  EXPECT_FALSE(knobs.Take("/cgi-bin/readsdo", "1F64010104").drop);
  EXPECT_TRUE(knobs.Take("/cgi-bin/writesdo", "1F64010104=1").drop);  // the longer key's one
  EXPECT_TRUE(knobs.Take("/cgi-bin/writesdo", "1F64010104=1").drop);
  EXPECT_TRUE(knobs.Take("/cgi-bin/writesdo", "0A20010104=1").drop);
  EXPECT_FALSE(knobs.Take("/cgi-bin/writesdo", "0A20010104=1").drop);
  EXPECT_FALSE(knobs.Take("/cgi-bin/writesdo", "1F64010104=1").drop);
  knobs.FailNext("/a", 3);
  // A count of 0 clears what the earlier count of 3 set.
  knobs.FailNext("/a", 0);
  EXPECT_FALSE(knobs.Take("/a", std::nullopt).drop);
}

// Wait returns true when the whole time passed and false once Interrupt was called. The interrupt
// stays in force, so the later 600-second Wait returns false at once. The 10 s bound keeps a hung
// wait from holding the test.
TEST(RequestKnobs, InterruptEndsEveryWait) {
  RequestKnobs knobs;
  EXPECT_TRUE(knobs.Wait(1));
  auto waiting = std::async(std::launch::async, [&] { return knobs.Wait(600000); });
  knobs.Interrupt();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(knobs.Wait(600000));
}

TEST(RequestLog, LinesEscapeWhatWouldBreakThem) {
  RequestLog log;
  log.Append("http", "/cgi-bin/writesdo?");
  // The explicit length of 11 keeps the embedded NUL, which a plain literal would end at. The
  // expected line shows backslash, newline, NUL and 0xFF each as upper-case \xNN, while "?" and
  // spaces stay as they are.
  log.Append("ws", std::string("pong a\\b\n\0\xff", 11));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"req 1 http /cgi-bin/writesdo?", "req 2 ws pong a\\x5Cb\\x0A\\x00\\xFF"}));
}

// The same options object is reused across parses. The refused list expects a port outside
// 0..65535, empty values, an unknown variant, --key or --user on their own, login without a
// password file, --no-ws with login, a value on a flag, and positional words to fail.
TEST(StandInOptions, ParsesEachOptionAndRefusesMisplacedOnes) {
  StandInOptions o;
  std::string error;
  ASSERT_TRUE(ParseStandInOptions(
      {"--port=8080", "--config-dir=/d", "--busy", "--no-ws", "--https", "--cert=c", "--key=k"}, &o, &error))
      << error;
  EXPECT_EQ(o.variant, Variant::kNetworked);
  EXPECT_EQ(o.device.port, 8080);
  EXPECT_EQ(o.device.configDir, "/d");
  EXPECT_TRUE(o.device.busy);
  EXPECT_FALSE(o.device.webSocket);
  EXPECT_TRUE(o.device.https);
  EXPECT_EQ(o.device.certFile, "c");
  EXPECT_EQ(o.device.keyFile, "k");

  ASSERT_TRUE(ParseStandInOptions({"--variant=login", "--password-file=p", "--user=admin"}, &o, &error)) << error;
  EXPECT_EQ(o.variant, Variant::kLogin);
  EXPECT_EQ(o.passwordFile, "p");
  EXPECT_EQ(o.user, "admin");

  const std::vector<std::vector<std::string>> refused = {
      {"--port=-1"},     {"--port=65536"},    {"--port="},
      {"--config-dir="}, {"--variant=other"}, {"--key=k"},
      {"--user=u"},      {"--variant=login"}, {"--variant=login", "--password-file=p", "--no-ws"},
      {"--busy=yes"},    {"positional"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(ParseStandInOptions(args, &o, &error)) << ::testing::PrintToString(args);
    // Every refusal must also fill in the error text.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace sorvik::sim::vmu
