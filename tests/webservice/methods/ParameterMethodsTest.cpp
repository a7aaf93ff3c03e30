// The named-parameter methods over HTTP: exact replies of the set and the
// three getters, and the document-root marker of the data path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ServiceFixture.h"
#include "methods/ParameterMethods.h"

namespace sorvik::test {
namespace {

using ParameterMethods = ServiceFixture;

TEST_F(ParameterMethods, SetAndGetReplies) {
  // The numeric getter reads the text 12.5e1 back as 125, so exponent notation is accepted.
  Recorder("param Gain value 12.5e1");
  Recorder("param Flag value true");
  Recorder("param Off value false");
  // The boolean getter accepts only the lower-case spellings: Cased, set to True, answers result
  // 11 while Flag and Off answer true and false.
  Recorder("param Cased value True");
  // The recorder holds this text with the single byte \xB5. The string getter returns that byte as
  // the two UTF-8 bytes \xC2\xB5, and the numeric getter refuses the text with result 11.
  Recorder("param Unit value TOF (\xB5s)");
  // With refuse, any set of Refused answers 11 "Invalid value".
  Recorder("param Refused refuse");
  // With adjust, a set of Adjusted answers 9 "Value adjusted", here for the value 41.
  Recorder("param Adjusted adjust 40");
  // Result codes seen here: 4 success, 9 adjusted, 10 unknown name, 11 invalid value. A wrong
  // count of parameters instead gives an "error" member, with no "parameters" or "result".
  ExpectReplies({
      {"QxSetDaqParameter",
       {"DaqName", "run A"},
       R"({"method":"QxSetDaqParameter","parameters":["DaqName","run A"],"result":4,"resultText":"Success"})"},
      {"QxGetDaqParameterString",
       {"DaqName"},
       R"({"method":"QxGetDaqParameterString","parameters":["DaqName"],"result":4,"resultText":"Success","data":"run A"})"},
      {"QxSetDaqParameter",
       {"Refused", "1"},
       R"({"method":"QxSetDaqParameter","parameters":["Refused","1"],"result":11,"resultText":"Invalid value"})"},
      {"QxSetDaqParameter",
       {"Adjusted", "41"},
       R"({"method":"QxSetDaqParameter","parameters":["Adjusted","41"],"result":9,"resultText":"Value adjusted"})"},
      {"QxSetDaqParameter",
       {"NoSuchName", "1"},
       R"({"method":"QxSetDaqParameter","parameters":["NoSuchName","1"],"result":10,"resultText":"Invalid parameter"})"},
      {"QxGetDaqParameterNum",
       {"Gain"},
       R"({"method":"QxGetDaqParameterNum","parameters":["Gain"],"result":4,"resultText":"Success","data":125})"},
      {"QxGetDaqParameterNum",
       {"Unit"},
       R"({"method":"QxGetDaqParameterNum","parameters":["Unit"],"result":11,"resultText":"Invalid value"})"},
      {"QxGetDaqParameterBool",
       {"Flag"},
       R"({"method":"QxGetDaqParameterBool","parameters":["Flag"],"result":4,"resultText":"Success","data":true})"},
      {"QxGetDaqParameterBool",
       {"Off"},
       R"({"method":"QxGetDaqParameterBool","parameters":["Off"],"result":4,"resultText":"Success","data":false})"},
      {"QxGetDaqParameterBool",
       {"Cased"},
       R"({"method":"QxGetDaqParameterBool","parameters":["Cased"],"result":11,"resultText":"Invalid value"})"},
      {"QxGetDaqParameterString",
       {"Unit"},
       "{\"method\":\"QxGetDaqParameterString\",\"parameters\":[\"Unit\"],\"result\":4,\"resultText\":\"Success\","
       "\"data\":\"TOF (\xC2\xB5s)\"}"},
      {"QxGetDaqParameterString",
       {"NoSuchName"},
       R"({"method":"QxGetDaqParameterString","parameters":["NoSuchName"],"result":10,"resultText":"Invalid parameter"})"},
      {"QxGetDaqParameterNum",
       {"NoSuchName"},
       R"({"method":"QxGetDaqParameterNum","parameters":["NoSuchName"],"result":10,"resultText":"Invalid parameter"})"},
      {"QxGetDaqParameterBool",
       {},
       R"({"method":"QxGetDaqParameterBool","error":"mismatch in number of parameters for Sorvik method )"
       R"j(QxGetDaqParameterBool (expected: 1 parameters, got: 0 parameters)"})j"},
  });
}

// Query texts are UTF-8 and reach the recorder in Latin-1: a text set
// through the API reads back equal; a character beyond Latin-1 is refused as
// a parameter of invalid type and nothing is sent.
TEST_F(ParameterMethods, Utf8TextsRoundTrip) {
  ExpectReplies({
      {"QxSetDaqParameter",
       {"DaqName", "caf\xC3\xA9 \xC2\xB5s"},
       "{\"method\":\"QxSetDaqParameter\",\"parameters\":[\"DaqName\",\"caf\xC3\xA9 \xC2\xB5s\"],\"result\":4,"
       "\"resultText\":\"Success\"}"},
      {"QxGetDaqParameterString",
       {"DaqName"},
       "{\"method\":\"QxGetDaqParameterString\",\"parameters\":[\"DaqName\"],\"result\":4,\"resultText\":\"Success\","
       "\"data\":\"caf\xC3\xA9 \xC2\xB5s\"}"},
      {"QxSetDaqParameter",
       {"DaqName", "5 \xE2\x82\xAC"},
       "{\"method\":\"QxSetDaqParameter\",\"parameters\":[\"DaqName\",\"5 \xE2\x82\xAC\"],"
       "\"error\":\"parameter 2 is of invalid type\"}"},
  });
  // The recorder got the Latin-1 bytes (its log shows them as \xHH).
  EXPECT_EQ(LoggedRequests(R"(caf\xE9 \xB5s)"), 1);
  // No byte of the refused text appears in the recorder's log, searched for in the log's own \xHH
  // form.
  EXPECT_EQ(LoggedRequests(R"(\xE2)"), 0);
}

// Each ($HTDOCDIR) marker in DataPath comes back from the string getter replaced by the document
// root. The set reply still echoes the value as sent.
TEST_F(ParameterMethods, DataPathMarkerBecomesTheDocumentRoot) {
  // The expected root is made absolute and normalised, so the comparison holds even when
  // documentRoot_ is relative.
  const std::string root = std::filesystem::absolute(documentRoot_).lexically_normal().string();
  EXPECT_EQ(Call("QxSetDaqParameter", {"DataPath", "($HTDOCDIR)/runs/($HTDOCDIR)"}),
            R"j({"method":"QxSetDaqParameter","parameters":["DataPath","($HTDOCDIR)/runs/($HTDOCDIR)"],)j"
            R"j("result":4,"resultText":"Success"})j");
  // Both markers are replaced. For example, a root of /srv turns the value into /srv/runs//srv.
  EXPECT_EQ(Call("QxGetDaqParameterString", {"DataPath"}),
            R"j({"method":"QxGetDaqParameterString","parameters":["DataPath"],"result":4,"resultText":"Success",)j"
            R"j("data":")j" +
                root + "/runs/" + root + R"j("})j");

  // Only the parameter named exactly so.
  Recorder("param datapath store");
  // The recorder also knows datapath, so the set succeeds, but the marker is kept as written. Only
  // the exact name DataPath expands.
  EXPECT_EQ(Call("QxSetDaqParameter", {"datapath", "($HTDOCDIR)/runs"}),
            R"j({"method":"QxSetDaqParameter","parameters":["datapath","($HTDOCDIR)/runs"],)j"
            R"j("result":4,"resultText":"Success"})j");
  EXPECT_EQ(Call("QxGetDaqParameterString", {"datapath"}),
            R"j({"method":"QxGetDaqParameterString","parameters":["datapath"],"result":4,"resultText":"Success",)j"
            R"j("data":"($HTDOCDIR)/runs"})j");
}

// The expansion is tested directly. Values are expanded only when the name is exactly DataPath,
// with no trailing space. Each exact marker is replaced while scanning forward, and a root that
// itself holds the marker is not rescanned. An empty root removes the marker. An unclosed or
// lower-case marker stays as it is.
TEST(DaqParameterValue, ReplacesEachMarkerOnceFromTheStart) {
  struct Case {
    std::string parameter;
    std::string value;
    std::string root;
    std::string expected;
  };
  // Worked case: a($HTDOCDIR)b($HTDOCDIR)c with root /r becomes a/rb/rc, and two adjacent markers
  // give /r/r.
  const Case cases[] = {
      {"DataPath", "($HTDOCDIR)", "/srv/www", "/srv/www"},
      {"DataPath", "a($HTDOCDIR)b($HTDOCDIR)c", "/r", "a/rb/rc"},
      {"DataPath", "($HTDOCDIR)($HTDOCDIR)", "/r", "/r/r"},
      // An inserted root holding the marker is not expanded again.
      {"DataPath", "($HTDOCDIR)/x", "/m/($HTDOCDIR)", "/m/($HTDOCDIR)/x"},
      {"DataPath", "($HTDOCDIR)", "", ""},
      {"DataPath", "($HTDOCDIR", "/r", "($HTDOCDIR"},
      {"DataPath", "($htdocdir)", "/r", "($htdocdir)"},
      {"datapath", "($HTDOCDIR)", "/r", "($HTDOCDIR)"},
      {"DataPath ", "($HTDOCDIR)", "/r", "($HTDOCDIR)"},
  };
  for (const Case& c : cases) {
    // The name and value are streamed into the message to identify which case failed, since all
    // cases share one loop.
    EXPECT_EQ(ws::DaqParameterValue(c.parameter, c.value, c.root), c.expected) << c.parameter << " " << c.value;
  }
}

}  // namespace
}  // namespace sorvik::test
