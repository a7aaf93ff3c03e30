// The shutdown URL's matching and masking, and the ordered close of
// registered connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "program/ShutdownHandler.h"
#include "server/ConnectionClosers.h"
#include "server/ServerLogs.h"

namespace sorvik::ws {
namespace {

// The match is exact and case-sensitive: the fixed path followed by the secret, so a missing last
// byte, an extra byte, a trailing slash, a changed letter case or an empty text are all refused;
// the * and ? in the secret are taken literally, not as patterns.
TEST(ShutdownUrl, OnlyTheExactPathMatches) {
  const ShutdownUrl withSecret("s3cr*t?");
  EXPECT_TRUE(withSecret.Matches("/ShutdownWebServices3cr*t?"));
  for (const char* other :
       {"/ShutdownWebService", "/ShutdownWebServices3cr*t", "/ShutdownWebServices3cr*t?x",
        "/ShutdownWebServices3cr*t?/", "/shutdownwebservices3cr*t?", "/ShutdownWebServiceS3cr*t?", ""}) {
    EXPECT_FALSE(withSecret.Matches(other)) << other;
  }
  // A null path is refused rather than read.
  EXPECT_FALSE(withSecret.Matches(nullptr));

  // With an empty secret only the bare path matches.
  const ShutdownUrl noSecret("");
  EXPECT_TRUE(noSecret.Matches("/ShutdownWebService"));
  EXPECT_FALSE(noSecret.Matches("/ShutdownWebService/"));
}

// Texts are equal only when their lengths and every byte agree; a shorter text on either side is
// unequal.
TEST(ShutdownUrl, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
  // The string is built with an explicit length of 3, so the embedded NUL and the "b" after it
  // take part in the comparison.
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), "a"));
}

TEST(ShutdownUrl, SecretNeverShownOrLogged) {
  EXPECT_EQ(MaskedShutdownUrl(""), "/ShutdownWebService");
  // The masked form keeps the fixed path and puts asterisks where the secret goes; with no secret
  // nothing is appended.
  EXPECT_EQ(MaskedShutdownUrl("abc"), "/ShutdownWebService***");

  // The URL appears twice, in the request line and in a later field with a query; each occurrence
  // is masked and the text around it is kept.
  const std::string line =
      R"(127.0.0.1 - - [x] "GET /ShutdownWebServiceabc HTTP/1.1" 205 0 http://h/ShutdownWebServiceabc?q curl)";
  EXPECT_EQ(MaskShutdownSecret(line, "abc"),
            R"(127.0.0.1 - - [x] "GET /ShutdownWebService*** HTTP/1.1" 205 0 http://h/ShutdownWebService***?q curl)");
  // Encoded or partial forms go too; the secret anywhere else is masked.
  EXPECT_EQ(MaskShutdownSecret("GET /ShutdownWebService%61bc x", "abc"), "GET /ShutdownWebService*** x");
  // The fixed path without the secret is left as it is.
  EXPECT_EQ(MaskShutdownSecret("GET /ShutdownWebService x", "abc"), "GET /ShutdownWebService x");
  // Every occurrence is masked, adjacent repeats included: "abcabc" becomes six asterisks.
  EXPECT_EQ(MaskShutdownSecret("open abc and abcabc", "abc"), "open *** and ******");
  EXPECT_EQ(MaskShutdownSecret("GET /ShutdownWebService x", ""), "GET /ShutdownWebService x");
}

TEST(ConnectionClosers, CloseIsSentThenTheWaitLastsUntilAllAreClosed) {
  std::atomic<int> sends{0};
  std::atomic<int> polls{0};
  // The poll returns true for counts 1, 2 and 3 and false on the fourth call, so the connection is
  // seen open three times; the expected text shows three dots after the leading ellipsis.
  const int id = RegisterConnectionCloser({[&] { ++sends; }, [&] { return ++polls < 4; }});
  std::string printed;
  EXPECT_TRUE(CloseConnectionsInOrder([&](const std::string& t) { printed += t; }));
  // Unregistering with the returned id leaves the second call nothing to close.
  UnregisterConnectionCloser(id);
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(printed, "Waiting for WebSockets to close...... all closed.\n");

  printed.clear();
  EXPECT_TRUE(CloseConnectionsInOrder([&](const std::string& t) { printed += t; }));
  EXPECT_EQ(sends.load(), 1);  // unregistered
  // With nothing registered the wait ends at once: only the leading text and "all closed."
  EXPECT_EQ(printed, "Waiting for WebSockets to close... all closed.\n");
}

TEST(ConnectionClosers, AConnectionThatNeverClosesIsGivenUpAfterTheBound) {
  // No send function at all, and a poll that always reports the connection open.
  const int id = RegisterConnectionCloser({nullptr, [] { return true; }});
  std::string printed;
  // With a 300 ms bound the call gives up and returns false.
  EXPECT_FALSE(CloseConnectionsInOrder([&](const std::string& t) { printed += t; }, std::chrono::milliseconds(300)));
  UnregisterConnectionCloser(id);
  EXPECT_EQ(printed.rfind("Waiting for WebSockets to close...", 0), 0u) << printed;
  // The bound is printed in seconds, 300 ms as "0.3 s".
  EXPECT_NE(printed.find(" stopped waiting after 0.3 s.\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace sorvik::ws
