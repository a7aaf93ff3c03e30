// The command line, the slot-count reader and the web-server option list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/ServiceOptions.h"

namespace sorvik::ws {
namespace {

// Puts the program name in front, as a real argv has. The pointers point into args, which lives
// until ParseServiceOptions returns.
ServiceOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "SorvikWS");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseServiceOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ServiceOptions, DefaultsWithoutArguments) {
  const ServiceOptions o = Parse({});
  EXPECT_FALSE(o.noConsole);
  EXPECT_EQ(o.ports, "80");
  EXPECT_EQ(o.documentRoot, "./htdocs");
  EXPECT_EQ(o.uploadDirectory, "./upload");
  EXPECT_EQ(o.certificateFile, "./ssl_cert.pem");
  EXPECT_EQ(o.digestFile, "./htdigest");
  // Stays false while digestFile holds its default, so the two cases can be told apart.
  EXPECT_FALSE(o.digestFileGiven);
  EXPECT_FALSE(o.accessLog.has_value());
  EXPECT_EQ(o.slotCount, 4);
  EXPECT_EQ(o.shutdownSecret, "");
}

// Each value is glued to its prefix. -S keeps everything after it, colon included.
TEST(ServiceOptions, EachPrefixTakesTheRestOfItsArgument) {
  const ServiceOptions o = Parse({"-noConsole", "-p443s,8080r", "-d/srv/docs", "-u/srv/up", "-s/etc/c.pem",
                                  "-h/etc/digest", "-aaccess.log", "-w12", "-STop:Secret"});
  EXPECT_TRUE(o.noConsole);
  EXPECT_EQ(o.ports, "443s,8080r");
  EXPECT_EQ(o.documentRoot, "/srv/docs");
  EXPECT_EQ(o.uploadDirectory, "/srv/up");
  EXPECT_EQ(o.certificateFile, "/etc/c.pem");
  EXPECT_EQ(o.digestFile, "/etc/digest");
  EXPECT_TRUE(o.digestFileGiven);
  EXPECT_EQ(o.accessLog, "access.log");
  EXPECT_EQ(o.slotCount, 12);
  EXPECT_EQ(o.shutdownSecret, "Top:Secret");
}

// "-dB" overrides "-dA". Matching is exact and case-sensitive, so "-D/x", "-noconsole" and
// "-noConsoleX" are unknown. A value option left bare goes to missingValue, not unknown. Both
// lists keep argument order.
TEST(ServiceOptions, LaterArgumentsWinCaseMattersUnknownOnesAreListed) {
  const ServiceOptions o = Parse({"-dA", "-dB", "-D/x", "-noconsole", "-noConsoleX", "stray", "-a", "-S"});
  EXPECT_EQ(o.documentRoot, "B");
  EXPECT_FALSE(o.noConsole);
  EXPECT_FALSE(o.accessLog.has_value());  // "-a" alone names no access log: it lacks its value
  EXPECT_EQ(o.shutdownSecret, "");
  EXPECT_EQ(o.missingValue, (std::vector<std::string>{"-a", "-S"}));
  EXPECT_EQ(o.unknown, (std::vector<std::string>{"-D/x", "-noconsole", "-noConsoleX", "stray"}));
  EXPECT_FALSE(o.help);
}

// A bare -h is the help flag (it used to name an empty digest file and
// start the service on port 80 without authentication); an option that
// takes a value and has none is listed as missing its value.
TEST(ServiceOptions, HelpUnknownArgumentsAndOptionsWithoutValues) {
  using V = std::vector<std::string>;
  // A value is never taken from the next argument: {"-p", "8080"} lists "8080" as unknown and "-p"
  // as missing its value. "-help" is -h with the digest file "elp". An empty argument is listed as
  // unknown. Help can coexist with unknown and missing entries.
  const struct {
    V args;
    bool help;
    V unknown;
    V missingValue;
  } cases[] = {
      {{"--help"}, true, {}, {}},
      {{"-?"}, true, {}, {}},
      {{"-h"}, true, {}, {}},
      {{"-p8080", "-h"}, true, {}, {}},
      {{"-p8080", "-?"}, true, {}, {}},
      {{"--help", "--verbose"}, true, {"--verbose"}, {}},
      {{"-help"}, false, {}, {}},  // -h with the digest file "elp"
      {{"-h./htdigest"}, false, {}, {}},
      {{"--p8080"}, false, {"--p8080"}, {}},
      {{"-x", ""}, false, {"-x", ""}, {}},
      {{"-noConsole", "-w2"}, false, {}, {}},
      {{"-p"}, false, {}, {"-p"}},
      {{"-d"}, false, {}, {"-d"}},
      {{"-u"}, false, {}, {"-u"}},
      {{"-s"}, false, {}, {"-s"}},
      {{"-a"}, false, {}, {"-a"}},
      {{"-w"}, false, {}, {"-w"}},
      {{"-S"}, false, {}, {"-S"}},
      {{"-p", "8080"}, false, {"8080"}, {"-p"}},
      {{"-h", "-a"}, true, {}, {"-a"}},
  };
  for (const auto& c : cases) {
    const ServiceOptions o = Parse(c.args);
    // Only the first argument labels a failure, so the "-p8080" cases are told apart by their
    // expected values alone.
    EXPECT_EQ(o.help, c.help) << c.args.front();
    EXPECT_EQ(o.unknown, c.unknown) << c.args.front();
    EXPECT_EQ(o.missingValue, c.missingValue) << c.args.front();
  }
  EXPECT_NE(ServiceUsage().find("Usage: SorvikWS [-noConsole] [-p<ports>]"), std::string::npos);
}

// Failure or any value below 1 gives 1, and values above 64 give 64. Leading digits with trailing
// text ("8x") and a leading space both parse. "99999999999" overflows and fails, so it gives 1.
TEST(ServiceOptions, SlotCountIsClampedToOneToSixtyFour) {
  const std::pair<std::string, int> cases[] = {
      {"-w0", 1},   {"-wabc", 1}, {"-w-3", 1}, {"-w100", 64},
      {"-w64", 64}, {"-w1", 1},   {"-w8x", 8}, {"-w 7", 7}, {"-w99999999999", 1},
  };
  for (const auto& [arg, slots] : cases) {
    const ServiceOptions o = Parse({arg});
    EXPECT_EQ(o.slotCount, slots) << arg;
    const auto list = BuildServerOptions(o, std::nullopt, std::nullopt);
    // Entry 2 is num_threads, set to 2 * slots + 128. For example, 1 slot gives 130 and 64 slots
    // give 256.
    EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"num_threads", std::to_string(2 * slots + 128)})) << arg;
  }
}

// Per the cases, trailing text is ignored, and leading blanks and a sign are accepted. Values
// below 1 are not rejected here ("-2" succeeds); clamping happens in ParseServiceOptions. Empty
// text, a leading letter and a number beyond int range fail.
TEST(ServiceOptions, ParseSlotCountOptionReportsFailureAsZero) {
  const struct {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"8x", true, 8}, {"  5", true, 5}, {"+3", true, 3},         {"-2", true, -2},
               {"", false, 0},  {"x8", false, 0}, {"4294967296", false, 0}};
  for (const auto& c : cases) {
    // The 77 sentinel shows that the output is overwritten, with 0, even on failure.
    int value = 77;
    EXPECT_EQ(ParseSlotCountOption(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The order is fixed. request_timeout_ms and error_log_file are constants, and "-w3" becomes 134
// threads. Both script patterns come last in every list.
TEST(ServiceOptions, ServerOptionListInOrderWithScriptsNeverRun) {
  ServiceOptions o = Parse({"-p8080", "-ddocs", "-w3", "-alog.txt"});
  using L = ServerOptionList;
  EXPECT_EQ(BuildServerOptions(o, std::string("dig"), std::string("cert.pem")),
            (L{{"document_root", "docs"},
               {"listening_ports", "8080"},
               {"num_threads", "134"},
               {"request_timeout_ms", "5000"},
               {"error_log_file", "SorvikWS_error.log"},
               {"authentication_domain", "SorvikWS"},
               {"ssl_certificate", "cert.pem"},
               {"access_log_file", "log.txt"},
               {"cgi_pattern", "$"},
               {"ssi_pattern", "$"}}));
  // With no access log and both optional arguments absent, authentication_domain, ssl_certificate
  // and access_log_file drop out, and the remaining entries keep their order.
  o.accessLog.reset();
  EXPECT_EQ(BuildServerOptions(o, std::nullopt, std::nullopt), (L{{"document_root", "docs"},
                                                                  {"listening_ports", "8080"},
                                                                  {"num_threads", "134"},
                                                                  {"request_timeout_ms", "5000"},
                                                                  {"error_log_file", "SorvikWS_error.log"},
                                                                  {"cgi_pattern", "$"},
                                                                  {"ssi_pattern", "$"}}));
}

}  // namespace
}  // namespace sorvik::ws
