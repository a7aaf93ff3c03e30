// The "/Sorvik" endpoint over HTTP: SorvikWS and the recorder stand-in run as
// processes of their own; the test speaks HTTP through libcurl.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PeerBudget.h"
#include "QxToolDll.h"
#include "TestSupport.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "support/HttpClient.h"
#include "support/Inflate.h"

namespace sorvik::test {
namespace {

// The recorder is started with this sample count, and DescriptorReply expects the same number back
// as "NbrSamples" in the descriptor data.
constexpr int kNbrSamples = 500;

class ApiEndpoint : public ::testing::Test {
 protected:
  // The order matters: the recorder must print "ok ready" before the service starts, and the
  // service must report its port before any request is made. The "Sorvik" folder under the
  // document root, with its file "x", exists only so that OnlyTheExactPathIsTheApi can tell file
  // serving apart from the API path.
  void SetUp() override {
    // A child that has ended shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    // The recorder takes commands on its input and answers with lines on its output, so later
    // steps synchronise by waiting for a given line.
    recorder_ = std::make_unique<ChildProcess>(BinPath("sorvikrec-standin"),
                                               std::vector<std::string>{"--NbrSamples=" + std::to_string(kNbrSamples)});
    ASSERT_TRUE(recorder_->WaitForLine("ok ready").has_value());

    documentRoot_ = TempDir() + "/htdocs";
    std::filesystem::create_directories(documentRoot_ + "/Sorvik");
    std::ofstream(documentRoot_ + "/Sorvik/x") << "a plain file";

    // The port is not fixed here: it is parsed from the line the service prints once it is
    // listening.
    service_ =
        std::make_unique<ChildProcess>(BinPath("SorvikWS"), std::vector<std::string>{"-p0", "-d" + documentRoot_},
                                       std::vector<std::string>{ServicePeerBudget()});
    const auto line = service_->WaitForLine("Web service running on port ");
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ(std::sscanf(line->c_str(), "Web service running on port %d", &port_), 1);
    ASSERT_GT(port_, 0);
    // Polls until the service sees the recorder as running, so every test begins with the two
    // processes connected.
    ASSERT_TRUE(WaitFor([&] { return Body("method=QxSorvikRunning").find("\"result\":true") != std::string::npos; }));
  }

  // The service is stopped first and must exit with status 0 on SIGTERM. service_ is null when
  // StopsOnTerminationSignal has already stopped it. The recorder is then told to quit, and its
  // input is closed before waiting so that a recorder still reading input sees end of input.
  void TearDown() override {
    if (service_) {
      service_->Kill(SIGTERM);
      EXPECT_EQ(service_->Wait(), 0);
    }
    if (recorder_) {
      recorder_->WriteLine("quit");
      recorder_->CloseInput();
      recorder_->Wait();
    }
  }

  std::string Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }

  // A request that fails at the transport level records a test failure and returns a default
  // response, so callers compare against an empty body instead of dereferencing an empty optional.
  HttpResponse Get(const std::string& pathAndQuery, const std::vector<std::string>& headers = {}) {
    auto response = HttpGet(Url(pathAndQuery), headers);
    EXPECT_TRUE(response.has_value()) << pathAndQuery;
    return response.value_or(HttpResponse{});
  }

  // The body of "/Sorvik?" + query.
  std::string Body(const std::string& query, const std::vector<std::string>& headers = {}) {
    return Get("/Sorvik?" + query, headers).body;
  }

  std::unique_ptr<ChildProcess> recorder_;
  std::unique_ptr<ChildProcess> service_;
  std::string documentRoot_;
  int port_ = 0;
};

// The cases show the query rules: method names are case-sensitive, and an empty or missing name is
// an unknown method. Parameters are counted as p1, p2 and so on in sequence, so p2 without p1
// counts as zero and p3 after p1 is ignored. Integers are read as a leading number ("+12abc" gives
// 12, "4.9" gives 4). A bad escape such as "%zz" is kept as typed. The byte from "%E0" is echoed
// as its two-byte UTF-8 form. Only the lowercase "JSON=pretty" selects tab-indented output.
TEST_F(ApiEndpoint, DispatchRepliesExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"({"method":"","error":"unknown Sorvik method: "})"},
      {"method=&p1=1", R"({"method":"","error":"unknown Sorvik method: "})"},
      {"method=qxgetdllversion", R"({"method":"qxgetdllversion","error":"unknown Sorvik method: qxgetdllversion"})"},
      {"method=QxGetDllVersion", R"({"method":"QxGetDllVersion","parameters":[],"result":1.991395})"},
      {"method=QxSorvikRunning", R"({"method":"QxSorvikRunning","parameters":[],"result":true})"},
      {"method=QxDaqActive", R"({"method":"QxDaqActive","parameters":[],"result":false})"},
      {"method=QxStartAcquisition&p1=1",
       R"({"method":"QxStartAcquisition","error":"mismatch in number of parameters for Sorvik method )"
       R"j(QxStartAcquisition (expected: 0 parameters, got: 1 parameters)"})j"},
      {"method=QxTranslateReturnValue&p2=4",
       R"({"method":"QxTranslateReturnValue","error":"mismatch in number of parameters for Sorvik method )"
       R"j(QxTranslateReturnValue (expected: 1 parameters, got: 0 parameters)"})j"},
      {"method=QxTranslateReturnValue&p1=13",
       R"({"method":"QxTranslateReturnValue","parameters":[13],"result":"Wrong polarity"})"},
      {"method=QxTranslateReturnValue&p1=+12abc",
       R"({"method":"QxTranslateReturnValue","parameters":[12],"result":"Operation aborted"})"},
      {"method=QxTranslateReturnValue&p1=4.9",
       R"({"method":"QxTranslateReturnValue","parameters":[4],"result":"Success"})"},
      {"method=QxTranslateReturnValue&p1=5000000000",
       R"({"method":"QxTranslateReturnValue","parameters":[5000000000],"result":"SorvikRec not running"})"},
      {"method=QxTranslateReturnValue&p1=-1",
       R"j({"method":"QxTranslateReturnValue","parameters":[-1],"result":"unknown QxRetVal (-1)"})j"},
      {"method=QxTranslateReturnValue&p1=four",
       R"({"method":"QxTranslateReturnValue","parameters":["four"],"error":"parameter 1 is of invalid type"})"},
      {"method=QxTranslateReturnValue&p1=%zz",
       R"({"method":"QxTranslateReturnValue","parameters":["%zz"],"error":"parameter 1 is of invalid type"})"},
      {"method=QxTranslateReturnValue&p1=4&p3=c",
       R"({"method":"QxTranslateReturnValue","parameters":[4],"result":"Success"})"},
      {"method=QxDaqActive&p2=1", R"({"method":"QxDaqActive","parameters":[],"result":false})"},
      {"method=%E0%&p1=%", "{\"method\":\"\xC3\xA0%\",\"error\":\"unknown Sorvik method: \xC3\xA0%\"}"},
      {"method=QxDaqActive&JSON=pretty",
       "{\n\t\"method\":\t\"QxDaqActive\",\n\t\"parameters\":\t[],\n\t\"result\":\tfalse\n}"},
      {"method=QxDaqActive&JSON=Pretty", R"({"method":"QxDaqActive","parameters":[],"result":false})"},
  };
  // Every reply, error replies included, comes with HTTP status 200; the error is carried only in
  // the JSON.
  for (const auto& [query, reply] : cases) {
    const HttpResponse r = Get("/Sorvik?" + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body, reply) << query;
  }
}

TEST_F(ApiEndpoint, AcquisitionControlAndClose) {
  // Calls that go to the recorder add "result" as a number together with its "resultText". Result
  // 4 is "Success", the same text QxTranslateReturnValue gives for 4.
  EXPECT_EQ(Body("method=QxStartAcquisition"),
            R"({"method":"QxStartAcquisition","parameters":[],"result":4,"resultText":"Success"})");
  EXPECT_EQ(Body("method=QxDaqActive"), R"({"method":"QxDaqActive","parameters":[],"result":true})");
  EXPECT_EQ(Body("method=QxStopAcquisition"),
            R"({"method":"QxStopAcquisition","parameters":[],"result":4,"resultText":"Success"})");
  EXPECT_EQ(Body("method=QxDaqActive"), R"({"method":"QxDaqActive","parameters":[],"result":false})");

  // The settings-file requests reach the recorder with the caller's name;
  // whatever it answers travels as result with its own text.
  const std::string settings = TempDir() + "/settings.ini";
  std::ofstream(settings) << "[Settings]\n";
  // Each method gets its own copy of the name as a std::string, so that "+" builds the query
  // string.
  for (const std::string method : {"QxLoadIniFile", "QxSaveIniFile"}) {
    const std::string body = Body("method=" + method + "&p1=" + settings);
    ws::JsonPtr reply(cJSON_Parse(body.c_str()));
    ASSERT_NE(reply, nullptr) << body;
    std::vector<std::string> names;
    // Walking the child list checks the key order of the reply, not only which keys it contains.
    for (const cJSON* item = reply->child; item != nullptr; item = item->next) names.push_back(item->string);
    EXPECT_EQ(names, (std::vector<std::string>{"method", "parameters", "result", "resultText"})) << body;
    const cJSON* params = cJSON_GetObjectItemCaseSensitive(reply.get(), "parameters");
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetArrayItem(params, 0)), settings);
    // Whatever status the recorder returns, resultText must equal QxToolDll's own translation of
    // that status.
    const int status = static_cast<int>(cJSON_GetObjectItemCaseSensitive(reply.get(), "result")->valuedouble);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(reply.get(), "resultText")),
                 _QxTranslateReturnValue(status))
        << body;
  }
  // "log" makes the recorder print the events it has received and then "ok log"; only after that
  // line has arrived are both ini-file events looked for in its output.
  ASSERT_TRUE(recorder_->WriteLine("log"));
  ASSERT_TRUE(recorder_->WaitForLine("ok log").has_value());
  bool sawLoad = false;
  bool sawSave = false;
  for (const std::string& line : recorder_->OutputLines()) {
    sawLoad = sawLoad || line.find("SORVIKLoadInifileEvent") != std::string::npos;
    sawSave = sawSave || line.find("SORVIKSaveInifileEvent") != std::string::npos;
  }
  EXPECT_TRUE(sawLoad);
  EXPECT_TRUE(sawSave);

  // After the close the recorder prints "closed". The service notices this only with some delay,
  // hence the polling, and descriptor requests then answer 0 with "SorvikRec not running".
  EXPECT_EQ(Body("method=QxCloseSorvikRec"),
            R"({"method":"QxCloseSorvikRec","parameters":[],"result":4,"resultText":"Success"})");
  EXPECT_TRUE(recorder_->WaitForLine("closed").has_value());
  EXPECT_TRUE(WaitFor([&] { return Body("method=QxSorvikRunning").find("\"result\":false") != std::string::npos; }));
  EXPECT_EQ(Body("method=QxGetDescriptor"),
            R"({"method":"QxGetDescriptor","parameters":[],"result":0,"resultText":"SorvikRec not running"})");
}

TEST_F(ApiEndpoint, DescriptorReply) {
  ASSERT_TRUE(recorder_->Command("set AcquisitionLogText TOF (\xB5s)", "ok set").has_value());
  const HttpResponse r = Get("/Sorvik?method=QxGetDescriptor");
  const std::string prefix =
      R"({"method":"QxGetDescriptor","parameters":[],"result":4,"resultText":"Success","data":{)";
  // The fixed prefix shows that "data" comes after "resultText" and holds the descriptor as an
  // object.
  ASSERT_EQ(r.body.substr(0, prefix.size()), prefix);
  EXPECT_NE(r.body.find("\"NbrSamples\":" + std::to_string(kNbrSamples) + ","), std::string::npos);
  EXPECT_NE(r.body.find("\"AcquisitionLogText\":\"TOF (\xC2\xB5s)\""), std::string::npos);
  // Cube-related and reserved descriptor fields must be left out of the reply.
  EXPECT_EQ(r.body.find("NbrCubes"), std::string::npos);
  EXPECT_EQ(r.body.find("iCube"), std::string::npos);
  EXPECT_EQ(r.body.find("Reserved"), std::string::npos);
  // The reply must end by closing the data object and then the reply object.
  EXPECT_EQ(r.body.substr(r.body.size() - 2), "}}");
}

// The plain reply is the reference: each compressed body must inflate to exactly this text.
TEST_F(ApiEndpoint, CompressionByAcceptEncoding) {
  const std::string query = "/Sorvik?method=QxGetDescriptor";
  const HttpResponse plain = Get(query);
  ASSERT_FALSE(plain.Header("Content-Encoding").has_value());

  struct Case {
    std::string acceptEncoding;
    std::string encoding;  // empty: none
    // zlib windowBits for the check: 31 expects a gzip wrapper, -15 expects raw deflate with no
    // header.
    int windowBits;
  };
  // Where both codings are offered, the one listed first wins ("deflate, gzip" gives deflate).
  // Unknown codings such as br are skipped, and a coding with q=0 is never chosen.
  const Case cases[] = {
      {"gzip", "gzip", 31},
      {"deflate", "deflate", -15},
      {"deflate, gzip", "deflate", -15},
      {"gzip, deflate, br", "gzip", 31},
      {"br", "", 0},
      {"identity", "", 0},
      // A coding the client gives quality 0 is never used.
      {"identity;q=1, gzip;q=0", "", 0},
      {"gzip;q=0, deflate;q=0.5", "deflate", -15},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Get(query, {"Accept-Encoding: " + c.acceptEncoding});
    // Content-Length must give the length of the body as sent, after compression.
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << c.acceptEncoding;
    if (c.encoding.empty()) {
      EXPECT_FALSE(r.Header("Content-Encoding").has_value()) << c.acceptEncoding;
      EXPECT_EQ(r.body, plain.body) << c.acceptEncoding;
      continue;
    }
    EXPECT_EQ(r.Header("Content-Encoding"), c.encoding) << c.acceptEncoding;
    if (c.encoding == "gzip") {
      ASSERT_GE(r.body.size(), 2u);
      // A gzip stream always starts with the bytes 0x1F 0x8B; raw deflate has no such header to
      // check.
      EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0x1F);
      EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0x8B);
    }
    bool ok = false;
    EXPECT_EQ(Inflate(r.body, c.windowBits, &ok), plain.body) << c.acceptEncoding;
    EXPECT_TRUE(ok) << c.acceptEncoding;
    // X-zlib-Ratio gives the compressed size as a percentage of the plain size, in %g form
    // followed by " %". For example, 50 bytes from 200 gives "25 %".
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "%g %%",
                  static_cast<double>(r.body.size()) * 100.0 / static_cast<double>(plain.body.size()));
    EXPECT_EQ(r.Header("X-zlib-Ratio"), std::string(ratio)) << c.acceptEncoding;
  }
}

// "<number> ms" with a number of %g form, not negative.
bool IsTime(const std::optional<std::string>& value) {
  // strtod must consume at least one character, the value must not be negative, and the remainder
  // must be exactly " ms". So "0.12 ms" passes, while "ms", "-1 ms" and "3ms" fail.
  if (!value) return false;
  char* end = nullptr;
  const double ms = std::strtod(value->c_str(), &end);
  return end != value->c_str() && ms >= 0.0 && std::string(end) == " ms";
}

// "Sun, 3 Jan 2021 09:05:07 GMT": the day without a leading zero.
bool IsDate(const std::optional<std::string>& value) {
  if (!value) return false;
  // The stream splits the value into six words at whitespace.
  std::istringstream in(*value);
  std::string weekday, day, month, year, time, zone;
  in >> weekday >> day >> month >> year >> time >> zone;
  // Joining the words again with single spaces and comparing with the whole value rejects doubled
  // spaces, tabs and any text after the zone.
  if (in.fail() || *value != weekday + " " + day + " " + month + " " + year + " " + time + " " + zone) return false;
  const auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto oneOf = [](const std::string& s, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* w) { return s == w; });
  };
  // The weekday includes its comma. The day has one or two digits and no leading zero, so "03"
  // fails. The time must have the hh:mm:ss shape.
  return oneOf(weekday, {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,"}) && digits(day) && day.size() <= 2 &&
         day[0] != '0' &&
         oneOf(month, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) &&
         digits(year) && year.size() == 4 && time.size() == 8 && digits(time.substr(0, 2)) && time[2] == ':' &&
         digits(time.substr(3, 2)) && time[5] == ':' && digits(time.substr(6, 2)) && zone == "GMT";
}

// Header order is fixed. With gzip, the three compression headers come right after Content-Length
// and before the timing headers.
TEST_F(ApiEndpoint, HeadersInOrder) {
  const HttpResponse plain = Get("/Sorvik?method=QxSorvikRunning");
  EXPECT_EQ(plain.HeaderNames(),
            (std::vector<std::string>{"Content-Type", "Content-Length", "X-JSON-Time", "X-API-Time",
                                      "Access-Control-Allow-Origin", "Connection", "Date"}));
  EXPECT_EQ(plain.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(plain.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(IsTime(plain.Header("X-JSON-Time")));
  EXPECT_TRUE(IsTime(plain.Header("X-API-Time")));
  EXPECT_TRUE(IsDate(plain.Header("Date"))) << plain.Header("Date").value_or("");

  const HttpResponse gzip = Get("/Sorvik?method=QxSorvikRunning", {"Accept-Encoding: gzip"});
  EXPECT_EQ(gzip.HeaderNames(), (std::vector<std::string>{"Content-Type", "Content-Length", "Content-Encoding",
                                                          "X-zlib-Time", "X-zlib-Ratio", "X-JSON-Time", "X-API-Time",
                                                          "Access-Control-Allow-Origin", "Connection", "Date"}));
  EXPECT_TRUE(IsTime(gzip.Header("X-zlib-Time")));
}

TEST_F(ApiEndpoint, UsagePageListsEveryMethod) {
  // The usage page is sent uncompressed even when gzip is offered, and it carries none of the
  // API's timing or CORS headers.
  const HttpResponse r = Get("/Sorvik", {"Accept-Encoding: gzip"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.HeaderNames(), (std::vector<std::string>{"Content-Type", "Content-Length", "Connection", "Date"}));
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(r.body.find("<title>Sorvik Web Service Usage</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<td>zlib</td><td>" + std::string(zlibVersion()) + "</td>"), std::string::npos);

  // The method table must be built before ApiMethods() is read.
  ws::BuildMethodTable();
  size_t at = 0;
  for (const auto& [name, entry] : ws::ApiMethods()) {
    std::string row = "<tr><td><tt>" + name + "</tt></td>";
    for (const ws::ParamSpec& p : entry.params) {
      row += "<td><tt>" + p.name + " <i>(" + ws::ParamTypeWord(p.type) + ")</i></tt></td>";
    }
    row += "</tr>";
    // Each search starts after the previous match, so the page must list the methods in the
    // table's iteration order, each row with its parameters and their type words.
    const size_t found = r.body.find(row, at);
    ASSERT_NE(found, std::string::npos) << row;
    at = found + row.size();
  }
  size_t rows = 0;
  // Counting every row start ensures the page has no rows beyond the table's methods.
  for (size_t p = r.body.find("<tr><td><tt>"); p != std::string::npos; p = r.body.find("<tr><td><tt>", p + 1)) ++rows;
  EXPECT_EQ(rows, ws::ApiMethods().size());
}

// Every method with a "JSON type" parameter is named where the page
// explains the values, and each value is explained: a value it does not
// name answers success without data, so a reader cannot guess it.
TEST_F(ApiEndpoint, UsagePageExplainsTheJsonTypeOfEveryMethodThatTakesOne) {
  const std::string page = Get("/Sorvik").body;
  const size_t start = page.find("<h3>The JSON type parameter:</h3>");
  ASSERT_NE(start, std::string::npos);
  // The section runs from its heading to the next "<h3>". If no heading follows, find returns npos
  // and substr takes the rest of the page.
  const std::string section = page.substr(start, page.find("<h3>", start + 1) - start);
  ws::BuildMethodTable();
  int readers = 0;
  for (const auto& [name, entry] : ws::ApiMethods()) {
    bool takesJsonType = false;
    for (const ws::ParamSpec& p : entry.params) takesJsonType = takesJsonType || p.name == "JSON type";
    if (!takesJsonType) continue;
    ++readers;
    EXPECT_NE(section.find("<tt>" + name + "</tt>"), std::string::npos) << name;
  }
  // Exactly nine methods take a "JSON type" parameter, so a method that adds or drops one changes
  // this count.
  EXPECT_EQ(readers, 9);
  for (const char* value : {"<li><tt>0</tt>", "<li><tt>1</tt>", "<li><tt>2</tt>", "<li><tt>3</tt>"}) {
    EXPECT_NE(section.find(value), std::string::npos) << value;
  }
  EXPECT_NE(section.find("Any other value answers result 4"), std::string::npos);
}

// The page names the WebSocket on "/" and every kind a client can
// subscribe to, with its keys.
TEST_F(ApiEndpoint, UsagePageNamesTheWebSocketAndItsCommands) {
  const std::string page = Get("/Sorvik").body;
  const size_t start = page.find("<h3>WebSocket:</h3>");
  ASSERT_NE(start, std::string::npos);
  // The section is cut out the same way as the JSON-type section, so words found elsewhere on the
  // page do not count.
  const std::string section = page.substr(start, page.find("<h3>", start + 1) - start);
  for (const char* word :
       {"<tt>ws://{host}:{port}/</tt>", "<tt>{kind} on</tt>", "<tt>{kind} off</tt>", "<tt>progress</tt>",
        "<tt>tofSpectrum</tt>", "<tt>sumSpectrum</tt>", "<tt>stickSpectrum</tt>", "<tt>segmentProfile</tt>",
        "<tt>segStartIndex</tt>", "<tt>spectrumType</tt>", "<tt>axisType</tt>", "<tt>normalize</tt>",
        "<tt>peakIndex</tt>", "as 4-byte floats (IEEE 754, little-endian)"}) {
    EXPECT_NE(section.find(word), std::string::npos) << word;
  }
}

TEST_F(ApiEndpoint, OnlyTheExactPathIsTheApi) {
  // Below the "Sorvik" folder, the request is served as a file from the document root, and the
  // query is ignored.
  EXPECT_EQ(Get("/Sorvik/x?method=QxSorvikRunning").body, "a plain file");
  // A change of case, a suffix, another file below the folder or a prefix path all give 404 with
  // neither an API reply nor the usage page.
  for (const std::string path : {"/sorvik?method=QxSorvikRunning", "/SORVIK", "/Sorvikx?method=QxSorvikRunning",
                                 "/Sorvik/y?method=QxSorvikRunning", "/x/Sorvik?method=QxSorvikRunning"}) {
    const HttpResponse r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("\"method\""), std::string::npos) << path;
    EXPECT_EQ(r.body.find("Sorvik Web Service"), std::string::npos) << path;
  }
  // The document folder of that name does not hide the API.
  EXPECT_EQ(Body("method=QxDaqActive"), R"({"method":"QxDaqActive","parameters":[],"result":false})");
}

// Each query must end either as an HTTP 4xx or as a JSON reply with "error", never as a normal
// reply. The inputs cover a long value, a long run of digits, broken escapes, 10000 numbered
// parameters and 10000 repeats of one name.
TEST_F(ApiEndpoint, MalformedQueriesGetAnErrorOrAClientError) {
  std::vector<std::string> queries = {
      "method=QxTranslateReturnValue&p1=" + std::string(20000, 'a'),
      "method=QxTranslateReturnValue&p1=" + std::string(16384, '1'),
      "method=QxSorvikRunning&%=%&&&==&p1=%%%%&p2=%",
  };
  std::string many = "method=QxSorvikRunning";
  for (int i = 1; i <= 10000; ++i) many += "&p" + std::to_string(i) + "=1";
  queries.push_back(many);
  // Thousands of variables that still fit the request limit reach the API.
  std::string manyFitting = "method=QxSorvikRunning&p1=1";
  // Each "&x" is a variable with no value; 7000 of them keep the request short enough to reach the
  // dispatcher.
  for (int i = 0; i < 7000; ++i) manyFitting += "&x";
  queries.push_back(manyFitting);
  std::string manyShort = "method=QxSorvikRunning";
  for (int i = 1; i <= 10000; ++i) manyShort += "&p=1";
  queries.push_back(manyShort);

  for (const std::string& query : queries) {
    const HttpResponse r = Get("/Sorvik?" + query);
    const bool clientError = r.status >= 400 && r.status < 500;
    const bool errorReply = r.status == 200 && r.body.find("\"error\":") != std::string::npos;
    EXPECT_TRUE(clientError || errorReply) << query.substr(0, 60) << " -> " << r.status << " " << r.body.substr(0, 200);
  }
  // The service must still answer normally after the malformed requests.
  EXPECT_EQ(Body("method=QxSorvikRunning"), R"({"method":"QxSorvikRunning","parameters":[],"result":true})");
}

TEST_F(ApiEndpoint, ConcurrentRequestsGetTheirOwnReplies) {
  // Status texts come from one shared buffer of QxToolDll and compressed
  // replies from per-thread buffers; neither may leak into another reply.
  const char* texts[] = {"SorvikRec not running",
                         "Acquisition active",
                         "Acquisition inactive",
                         "File not found",
                         "Success",
                         "Error",
                         "Out of bounds",
                         "No data",
                         "Timeout",
                         "Value adjusted",
                         "Invalid parameter",
                         "Invalid value",
                         "Operation aborted",
                         "Wrong polarity"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Spreads the codes over threads and iterations: for example t = 1 and i = 10 give 17 % 14
        // = 3, "File not found". Every even iteration asks for gzip.
        const int code = (t * 7 + i) % 14;
        const bool gzip = (i % 2) == 0;
        const auto r = HttpGet(Url("/Sorvik?method=QxTranslateReturnValue&p1=" + std::to_string(code)),
                               gzip ? std::vector<std::string>{"Accept-Encoding: gzip"} : std::vector<std::string>{});
        bool ok = r.has_value();
        // For gzip replies, Inflate sets ok to false when the stream does not decode, which counts
        // as a wrong reply.
        const std::string body = ok && gzip ? Inflate(r->body, 31, &ok) : (ok ? r->body : "");
        const std::string expected = R"({"method":"QxTranslateReturnValue","parameters":[)" + std::to_string(code) +
                                     R"(],"result":")" + texts[code] + R"("})";
        // Failures are counted in an atomic and checked once, after every client thread has been
        // joined.
        if (!ok || body != expected) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ApiEndpoint, StopsOnTerminationSignal) {
  // Resetting the pointer afterwards makes TearDown skip the service, which has already exited.
  service_->Kill(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0);
  service_.reset();
}

}  // namespace
}  // namespace sorvik::test
