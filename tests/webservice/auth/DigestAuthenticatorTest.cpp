// SorvikWS's own digest check, in process with a clock the test moves: the
// header's uri, the response against the digest file, and the nonces (made
// here, aged, counted), plus the header parser.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "auth/DigestAuthenticator.h"
#include "auth/DigestAuthorization.h"
#include "support/DigestLogin.h"

namespace sorvik::test {
namespace {

using ws::DigestAuthenticator;
using Outcome = DigestAuthenticator::Outcome;
using Clock = std::chrono::steady_clock;

// Each test gets a folder named after it, holding a digest file with alice in realm SorvikWS and
// bob in realm "other", both with password "right". The authenticator's clock reads the member
// now_, so tests age nonces by moving now_.
class DigestAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    file_ = folder + "/htdigest";
    // Each line is user:realm: followed by the MD5 of "user:realm:password". The temporary stream
    // closes at the end of the statement, before the authenticator reads the file.
    std::ofstream(file_) << "bob:other:" << Md5Hex("bob:other:right")
                         << "\nalice:SorvikWS:" << Md5Hex("alice:SorvikWS:right") << "\n";
    auth_ = std::make_unique<DigestAuthenticator>(file_, "SorvikWS", [this] { return now_; });
  }

  // A login for `target` ("path?query") with a fresh nonce.
  DigestLogin Login(const std::string& target) {
    DigestLogin login;
    // The nonce comes from a non-stale challenge, so each Login starts on a nonce this
    // authenticator has just issued.
    login.nonce = ChallengeField(auth_->Challenge(false), "nonce");
    login.uri = target;
    return login;
  }

  Outcome Check(const DigestLogin& login, const std::string& path, const char* query) {
    // Header() yields a temporary whose c_str stays valid until the end of this full expression,
    // which covers the Check call.
    return auth_->Check(login.method, path, query, login.Header().c_str()).outcome;
  }

  std::string file_;
  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
  // Declared after now_, auth_ is destroyed first, so the clock lambda never outlives the value it
  // reads.
  std::unique_ptr<DigestAuthenticator> auth_;
};

TEST_F(DigestAuthenticatorTest, ChallengeNamesTheRealmAndAFreshNonce) {
  const std::string first = auth_->Challenge(false);
  // rfind from position 0 is a prefix test: the challenge must start with exactly this text, and
  // only Challenge(true) marks it stale.
  EXPECT_EQ(first.rfind("Digest realm=\"SorvikWS\", qop=\"auth\", nonce=\"", 0), 0u) << first;
  EXPECT_FALSE(IsStale(first));
  EXPECT_TRUE(IsStale(auth_->Challenge(true)));
  EXPECT_NE(ChallengeField(first, "nonce"), ChallengeField(auth_->Challenge(false), "nonce"));
}

TEST_F(DigestAuthenticatorTest, TheHeaderMustNameThisRequest) {
  const DigestLogin status = Login("/Sorvik?method=QxVmuGetStatus&p1=x%20y");
  struct Case {
    const char* path;
    const char* query;
    Outcome outcome;
  };
  // Each case with a login whose uri is the status call's.
  const Case cases[] = {
      {"/Sorvik", "method=QxVmuSetTargetValue&p1=x%20y", Outcome::kRefused},
      {"/Sorvik", "method=QxVmuGetStatus&p1=x y", Outcome::kRefused},
      {"/Sorvik", nullptr, Outcome::kRefused},
      {"/Sorvik/", "method=QxVmuGetStatus&p1=x%20y", Outcome::kRefused},
      {"/Sorvik", "method=QxVmuGetStatus&p1=x%20y", Outcome::kGranted},
  };
  DigestLogin login = status;
  // Each case gets the next nonce count, 1 to 5, so a refusal can only come from the uri and never
  // from a replayed count. %08x gives the eight lower-case hex digits, and nc holds them plus the
  // terminating zero.
  uint32_t count = 1;
  for (const Case& c : cases) {
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", count++);
    login.nc = nc;
    EXPECT_EQ(Check(login, c.path, c.query), c.outcome) << c.path << "?" << (c.query ? c.query : "(none)");
  }
  // The path is compared as the server decodes it.
  const DigestLogin file = Login("/a%20b.html");
  // The path is matched after decoding, while the query cases above show the query is matched as
  // sent: "p1=x y" is refused against "p1=x%20y".
  EXPECT_EQ(Check(file, "/a b.html", nullptr), Outcome::kGranted);
}

TEST_F(DigestAuthenticatorTest, WrongCredentialsAreRefusedNotStale) {
  const DigestLogin good = Login("/Sorvik");
  // Six copies of a good login, each spoiled in one field; all share its nonce and count.
  std::vector<DigestLogin> wrong(6, good);
  wrong[0].password = "wrong";
  // bob exists only in realm "other", so he is no user of this realm.
  wrong[1].user = "bob";  // a user of another realm
  wrong[2].user = "carol";
  wrong[3].realm = "other";
  wrong[4].method = "POST";  // the response was made for another method
  wrong[5].nc = "1";         // not eight hex digits
  for (const DigestLogin& login : wrong) {
    EXPECT_EQ(auth_->Check("GET", "/Sorvik", nullptr, login.Header().c_str()).outcome, Outcome::kRefused);
  }
  EXPECT_EQ(auth_->Check("GET", "/Sorvik", nullptr, nullptr).outcome, Outcome::kRefused);
  EXPECT_EQ(auth_->Check("GET", "/Sorvik", nullptr, "Basic YWxpY2U6cmlnaHQ=").outcome, Outcome::kRefused);
  // Without qop there is no nonce count to check.
  std::string noQop = good.Header();
  // "qop=auth" is 8 characters long; replacing it leaves a header without qop, which is refused
  // even though everything else is right.
  noQop.replace(noQop.find("qop=auth"), 8, "x=y");
  EXPECT_EQ(auth_->Check("GET", "/Sorvik", nullptr, noQop.c_str()).outcome, Outcome::kRefused);
  // The unspoiled login is still granted on the same nonce and count as the refused attempts
  // before it, so a refused attempt does not use up a count.
  EXPECT_EQ(Check(good, "/Sorvik", nullptr), Outcome::kGranted);
}

TEST_F(DigestAuthenticatorTest, EachNonceCountIsGrantedOnceInAnyOrderWithinTheWindow) {
  DigestLogin login = Login("/Sorvik?method=QxGetStatus");
  // This is checked directly rather than through the helper so the granted user name can be read
  // as well.
  const auto result = auth_->Check("GET", "/Sorvik", "method=QxGetStatus", login.Header().c_str());
  EXPECT_EQ(result.outcome, Outcome::kGranted);
  EXPECT_EQ(result.user, "alice");
  struct Case {
    const char* nc;
    Outcome outcome;
    const char* what;
  };
  // In order, on the nonce whose count 1 was just granted.
  const Case cases[] = {
      {"00000001", Outcome::kStale, "replayed"},
      {"00000004", Outcome::kGranted, "a count may skip"},
      {"00000002", Outcome::kGranted, "a parallel request that came late"},
      {"00000003", Outcome::kGranted, "another one"},
      {"00000002", Outcome::kStale, "replayed below the highest"},
      {"00000004", Outcome::kStale, "the highest replayed"},
      {"00000000", Outcome::kRefused, "no client counts from 0"},
      {"0000000A", Outcome::kGranted, "upper-case digits"},
      {"00000049", Outcome::kGranted, "73: the window now reaches down to 10"},
      {"0000000b", Outcome::kGranted, "11, never used, inside the window"},
      {"00000009", Outcome::kStale, "9, never used, below the window"},
      {"0000000a", Outcome::kStale, "10 again, at the window's end"},
      {"0000000B", Outcome::kStale, "11 again"},
      {"FFFFFFFF", Outcome::kGranted, "the last count"},
      {"00000048", Outcome::kStale, "far below it"},
  };
  // Counts may arrive in any order, but each is granted once. After 73 (0x49) is granted, the
  // window covers it and the 63 counts below it (73 - 63 = 10), so 9 is stale though never used
  // while 11 is still granted. A count of 0 is refused outright rather than marked stale.
  for (const Case& c : cases) {
    login.nc = c.nc;
    EXPECT_EQ(Check(login, "/Sorvik", "method=QxGetStatus"), c.outcome) << c.nc << ": " << c.what;
  }
  // A count of 0 does not open a nonce either.
  DigestLogin fresh = Login("/Sorvik");
  fresh.nc = "00000000";
  EXPECT_EQ(Check(fresh, "/Sorvik", nullptr), Outcome::kRefused);
  fresh.nc = "00000001";
  // The refused count of 0 left the nonce unused, so count 1 is still granted.
  EXPECT_EQ(Check(fresh, "/Sorvik", nullptr), Outcome::kGranted);
}

TEST_F(DigestAuthenticatorTest, NoncesNotMadeHereOrTooOldAreStale) {
  DigestLogin login = Login("/Sorvik");
  const std::string made = login.nonce;
  // A plain number, an all-zero text of the nonce's length, and the nonce with its last or
  // sixteenth character changed are all stale. These substr calls need a nonce longer than 16
  // characters.
  for (const std::string& other : {std::string("1718000000"), std::string(made.size(), '0'),
                                   made.substr(0, made.size() - 1) + (made.back() == '0' ? "1" : "0"),
                                   made.substr(0, 15) + (made[15] == '0' ? "1" : "0") + made.substr(16)}) {
    login.nonce = other;
    EXPECT_EQ(Check(login, "/Sorvik", nullptr), Outcome::kStale) << other;
  }
  // The same nonce from another authenticator (another run) is stale too.
  DigestAuthenticator restarted(file_, "SorvikWS", [this] { return now_; });
  login.nonce = ChallengeField(restarted.Challenge(false), "nonce");
  EXPECT_EQ(Check(login, "/Sorvik", nullptr), Outcome::kStale);

  login.nonce = made;
  // An age of exactly kNonceLifetime is still accepted: the limit is inclusive.
  now_ += DigestAuthenticator::kNonceLifetime;
  EXPECT_EQ(Check(login, "/Sorvik", nullptr), Outcome::kGranted) << "at its age limit";
  // A new count, so the stale result below comes from age, not replay.
  login.nc = "00000002";
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(Check(login, "/Sorvik", nullptr), Outcome::kStale) << "past it";
}

TEST_F(DigestAuthenticatorTest, ANonceNoLongerTrackedCannotBeUsedAgain) {
  DigestLogin first = Login("/Sorvik");
  EXPECT_EQ(Check(first, "/Sorvik", nullptr), Outcome::kGranted);
  // Granting kMaxTrackedNonces further nonces, each made 1 ms after the last, pushes the first
  // nonce out of tracking.
  for (size_t i = 0; i < DigestAuthenticator::kMaxTrackedNonces; ++i) {
    now_ += std::chrono::milliseconds(1);
    ASSERT_EQ(Check(Login("/Sorvik"), "/Sorvik", nullptr), Outcome::kGranted) << i;
  }
  // The first nonce made room for the last: a replay of its count stays
  // refused, and so does a higher count.
  EXPECT_EQ(Check(first, "/Sorvik", nullptr), Outcome::kStale);
  first.nc = "00000002";
  // Count 2 was never used on this nonce, yet it is stale: a nonce no longer tracked is not
  // reopened at any count.
  EXPECT_EQ(Check(first, "/Sorvik", nullptr), Outcome::kStale);
}

TEST(DigestAuthorizationParser, ReadsTokensAndQuotedStrings) {
  // Accepted here: the scheme in any case with extra spaces, names in any case, a
  // backslash-escaped quote, a comma inside quotes, no space after a comma, unquoted tokens, an
  // empty quoted value and a trailing comma.
  const auto a = ws::ParseDigestAuthorization(
      "digest  USERNAME=\"a\\\"b\", realm=\"SorvikWS\",nonce=\"n1\", uri=\"/Sorvik?x=1,2\", response=\"r\", "
      "qop=auth, nc=00000001, cnonce=\"c\", opaque=\"\", algorithm=MD5,");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->username, "a\"b");
  EXPECT_EQ(a->realm, "SorvikWS");
  EXPECT_EQ(a->nonce, "n1");
  EXPECT_EQ(a->uri, "/Sorvik?x=1,2");
  EXPECT_EQ(a->response, "r");
  EXPECT_EQ(a->qop, "auth");
  EXPECT_EQ(a->nc, "00000001");
  EXPECT_EQ(a->cnonce, "c");
  EXPECT_EQ(a->algorithm, "MD5");

  // Refused: an empty header, another scheme, no space after the scheme, a name without '=' or
  // without a value, an unclosed quote, fields without a comma between them, a repeated field, and
  // a token holding ';'.
  for (const char* bad :
       {"", "Basic abc", "Digestusername=\"a\"", "Digest username", "Digest username=", "Digest username=\"a",
        "Digest username=\"a\" realm=\"b\"", "Digest uri=\"/a\", uri=\"/b\"", "Digest username=a;b"}) {
    EXPECT_FALSE(ws::ParseDigestAuthorization(bad).has_value()) << bad;
  }
  // A quoted value of 5000 characters is refused, so some length limit below that applies.
  EXPECT_FALSE(ws::ParseDigestAuthorization("Digest x=\"" + std::string(5000, 'a') + "\"").has_value());
  // A nonce count is exactly eight hex digits in either case, read as a 32-bit number; seven
  // digits or a non-hex digit give no value.
  EXPECT_EQ(ws::ParseNonceCount("0000000a"), 10u);
  EXPECT_EQ(ws::ParseNonceCount("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_FALSE(ws::ParseNonceCount("0000001").has_value());
  EXPECT_FALSE(ws::ParseNonceCount("0000000g").has_value());
}

}  // namespace
}  // namespace sorvik::test
