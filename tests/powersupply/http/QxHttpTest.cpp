// QxHTTP against the power-supply stand-in in its own process.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuStandIn.h"
#include "http/QxHTTP.h"
#include "platform/Debug.h"

namespace sorvik::powersupply {
namespace {

const std::string kRefused =
    "QxHTTP: request not sent, the host must be letters, digits, '.' and '-' and the port 1 to 65535\n";

// This builds the exact line logged for a failed transfer, using curl's own text for the code.
std::string FailureLine(const std::string& url, CURLcode code) {
  return "QxHTTP: curl_easy_perform failed for: " + url + ", reason: " + curl_easy_strerror(code) + "\n";
}

class QxHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standIn_.ready()); }
  std::string Port() const { return std::to_string(standIn_.port()); }
  std::string Base() const { return "http://127.0.0.1:" + Port(); }

  test::VmuStandIn standIn_;
  QxHTTP http_{""};
};

// The host text may come from a remote caller: only a plain host name or
// address and a port in range ever reach the URL.
TEST_F(QxHttpTest, AddressesBecomeTheUrlOrNoRequest) {
  const uint32_t port = static_cast<uint32_t>(standIn_.port());
  struct Case {
    std::string address;
    uint32_t port;
    std::string url;  // empty: refused before any request
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", port, Base() + "/vmu.cfg"},
      {"127.0.0.1:" + Port() + "x", 1, Base() + "/vmu.cfg"},
      {"127.0.0.1:" + Port() + ":99", 1, Base() + "/vmu.cfg"},
      {"localhost:" + Port(), 1, "http://localhost:" + Port() + "/vmu.cfg"},
      {"127.0.0.1:abc", port, ""},
      {"127.0.0.1", 0, ""},
      {"127.0.0.1:70000", port, ""},
      {"127.0.0.1:-1", port, ""},
      {"127.0.0.1/x?", port, ""},
      {"u@127.0.0.1", port, ""},
      {"127.0.0.1\r\nHost: evil", port, ""},
      {"127.0.0.1 ", port, ""},
      {"", port, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The log size before each case lets LogSince show only the requests this case made.
    const size_t before = standIn_.Log().size();
    test::DebugCapture capture;
    // Init accepts every address here; a bad one is refused only when Get would send.
    EXPECT_TRUE(http_.Init(c.address, c.port));
    std::string reply = "old";
    const bool ok = http_.Get("/vmu.cfg", reply);
    const auto log = standIn_.LogSince(before);
    if (c.url.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(capture.Lines(), std::vector<std::string>{kRefused});
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(http_.Url("/vmu.cfg"), c.url);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].scheme, "http");
      EXPECT_EQ(log[0].text, "/vmu.cfg");
      EXPECT_TRUE(capture.Lines().empty());
    }
  }
}

// A port in the text overrides the argument 80. Text that is not a port after the colon leaves
// port 0, which a request would refuse. InitSecure changes only the scheme.
TEST_F(QxHttpTest, UrlAlwaysCarriesThePortAndScheme) {
  http_.Init("10.0.0.5:8080", 80);
  EXPECT_EQ(http_.Url("/vmu.cfg"), "http://10.0.0.5:8080/vmu.cfg");
  http_.Init("10.0.0.5", 80);
  EXPECT_EQ(http_.Url("/vmu.cfg"), "http://10.0.0.5:80/vmu.cfg");
  http_.InitSecure("10.0.0.5", 80);
  EXPECT_EQ(http_.Url("/vmu.cfg"), "https://10.0.0.5:80/vmu.cfg");
  http_.Init("device:abc", 80);
  EXPECT_EQ(http_.host(), "device");
  EXPECT_EQ(http_.port(), 0u);
}

// Only a failed transfer is a failure: error pages and redirects are
// replies, and no redirect is followed.
TEST_F(QxHttpTest, StatusPagesAreReplies) {
  http_.Init("127.0.0.1", static_cast<uint32_t>(standIn_.port()));
  for (const char* status : {"404", "500", "302"}) {
    SCOPED_TRACE(status);
    standIn_.Must(std::string("status /vmu.cfg ") + status);
    const size_t before = standIn_.Log().size();
    test::DebugCapture capture;
    std::string reply;
    EXPECT_TRUE(http_.Get("/vmu.cfg", reply));
    const auto log = standIn_.LogSince(before);
    // One request per status shows the 302 was not followed.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "/vmu.cfg");
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST_F(QxHttpTest, TransferFailuresGiveOneLineAndKeepTheReply) {
  http_.Init("127.0.0.1", static_cast<uint32_t>(standIn_.port()));
  standIn_.Must("drop /cgi-bin/readsdo");
  test::DebugCapture capture;
  std::string reply = "before";
  EXPECT_FALSE(http_.MakeHttpRequest("/cgi-bin/readsdo?A", &reply));
  EXPECT_EQ(reply, "before");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{FailureLine(Base() + "/cgi-bin/readsdo?A", CURLE_GOT_NOTHING)});
  // Get empties the reply first.
  EXPECT_FALSE(http_.Get("/cgi-bin/readsdo?A", reply));
  EXPECT_EQ(reply, "");
  // Without a reply target the transfer still runs and tells its outcome.
  EXPECT_TRUE(http_.MakeHttpRequest("/vmu.cfg", nullptr));
  EXPECT_FALSE(http_.MakeHttpRequest("/cgi-bin/readsdo?A", nullptr));
}

TEST_F(QxHttpTest, RegisteredSecretsAreMaskedInTheFailureLine) {
  http_.Init("127.0.0.1", static_cast<uint32_t>(standIn_.port()));
  standIn_.Must("drop /cgi-bin/writesdo");
  // The secret is registered for the whole process and is unregistered at the end, so later lines
  // are not masked.
  platform::RegisterSecret("0123456789abcdef0123456789abcdef");
  test::DebugCapture capture;
  EXPECT_FALSE(http_.MakeHttpRequest("/cgi-bin/writesdo?pw=0123456789abcdef0123456789abcdef&x=1", nullptr));
  EXPECT_EQ(capture.Lines(),
            std::vector<std::string>{FailureLine(Base() + "/cgi-bin/writesdo?pw=***&x=1", CURLE_GOT_NOTHING)});
  platform::UnregisterSecret("0123456789abcdef0123456789abcdef");
}

// Bodies come from files the stand-in serves from its configuration folder.
// Their size is the point, not the transfer limit: megabytes through a
// starved machine get a minute.
class QxHttpBodyTest : public ::testing::Test {
 protected:
  void Serve(const std::string& body) {
    std::ofstream(dir_ + "/vmu.cfg", std::ios::binary) << body;
    standIn_.emplace(std::vector<std::string>{"--config-dir=" + dir_});
    ASSERT_TRUE(standIn_->ready());
    http_.Init("127.0.0.1", static_cast<uint32_t>(standIn_->port()));
    // The 60 s limit keeps a slow transfer of a large body from failing on time instead of on
    // size.
    http_.SetTransferTimeoutMs(60000);
  }

  std::string dir_ = test::TempDir();
  std::optional<test::VmuStandIn> standIn_;
  QxHTTP http_{""};
};

TEST_F(QxHttpBodyTest, BodyIsCutAtItsFirstZeroByte) {
  // The length 10 keeps the zero byte and "tail" in the file, so the cut happens in the reply.
  Serve(std::string("[1,2]\0tail", 10));
  std::string reply;
  EXPECT_TRUE(http_.Get("/vmu.cfg", reply));
  EXPECT_EQ(reply, "[1,2]");
}

TEST_F(QxHttpBodyTest, ReplyAtTheCapPassesAndBeyondItFails) {
  // A body of exactly kMaxReplyBytes passes; one byte more fails the transfer and leaves the
  // caller's reply untouched.
  Serve(std::string(QxHTTP::kMaxReplyBytes, 'x'));
  std::string reply;
  EXPECT_TRUE(http_.Get("/vmu.cfg", reply));
  EXPECT_EQ(reply.size(), QxHTTP::kMaxReplyBytes);

  Serve(std::string(QxHTTP::kMaxReplyBytes + 1, 'x'));
  test::DebugCapture capture;
  reply = "kept";
  EXPECT_FALSE(http_.MakeHttpRequest("/vmu.cfg", &reply));
  EXPECT_EQ(reply, "kept");
  ASSERT_EQ(capture.Lines().size(), 1u);
  // Only the start of the line is checked, since the curl reason for an over-long reply is not
  // pinned here.
  EXPECT_EQ(
      capture.Lines()[0].rfind("QxHTTP: curl_easy_perform failed for: " + http_.Url("/vmu.cfg") + ", reason: ", 0), 0u);
}

}  // namespace
}  // namespace sorvik::powersupply
