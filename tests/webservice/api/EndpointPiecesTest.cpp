// The pieces of the "/Sorvik" endpoint that need no server: reading the
// query, choosing and applying the compression, the header texts, and the
// Latin-1 text boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ApiQuery.h"
#include "replies/ReplyCompression.h"
#include "replies/ReplyHead.h"
#include "support/Inflate.h"
#include "text/Latin1Text.h"

namespace sorvik::ws {
namespace {

using test::Inflate;

// Each case pairs a raw query string with the method, pretty flag and parameter list that
// ReadApiQuery must extract. The cases show that variable names match in any letter case while the
// value "pretty" must be lower case. Parameters are read in index order wherever they appear, and
// the list stops at the first index that is absent, empty or dropped.
TEST(ApiQueryReading, VariablesAndTheirLimits) {
  struct Case {
    std::string query;
    std::string method;
    bool pretty;
    std::vector<std::string> params;
  };
  // A value of kMaxQueryValue - 1 characters is the longest kept. One of kMaxQueryValue characters
  // is dropped as if absent, so in the p2 case p3 is never reached, and in the method case the
  // method stays empty.
  const std::string atLimit(kMaxQueryValue - 1, 'v');
  const std::string overLimit(kMaxQueryValue, 'v');
  // '+' and %20 both decode to a space. Escapes that are not two hex digits stay as written (%zz,
  // %4, a trailing %). A decoded %00 ends the value, so "x%00y" gives "x" and "p2=%00" gives an
  // empty, hence missing, p2.
  const Case cases[] = {
      {"", "", false, {}},
      {"method=QxDaqActive&JSON=pretty", "QxDaqActive", true, {}},
      {"METHOD=a&json=Pretty", "a", false, {}},
      {"method=a&p1=a&p3=c", "a", false, {"a"}},
      {"method=a&p1=&p2=x", "a", false, {}},
      {"p2=b&P1=a+b%20c", "", false, {"a b c", "b"}},
      {"method=Qx%53&p1=%zz&p2=%4&p3=100%", "QxS", false, {"%zz", "%4", "100%"}},
      {"method=a%00b&p1=x%00y&p2=%00", "a", false, {"x"}},
      {"p1=" + atLimit, "", false, {atLimit}},
      {"p1=x&p2=" + overLimit + "&p3=z", "", false, {"x"}},
      {"method=" + overLimit, "", false, {}},
  };
  for (const Case& c : cases) {
    const ApiQuery q = ReadApiQuery(c.query);
    EXPECT_EQ(q.method, c.method) << c.query.substr(0, 60);
    EXPECT_EQ(q.pretty, c.pretty) << c.query.substr(0, 60);
    EXPECT_EQ(q.params, c.params) << c.query.substr(0, 60);
  }
}

TEST(ApiQueryReading, TenThousandParametersYieldTheFirstHundred) {
  std::string query = "method=m";
  // Each of p1 to p10000 carries its own index as its value, so the kept values show which
  // parameters survived.
  for (int i = 1; i <= 10000; ++i) query += "&p" + std::to_string(i) + "=" + std::to_string(i);
  const ApiQuery q = ReadApiQuery(query);
  // Only the first kMaxApiParameters parameters are kept, in index order; the last one being "100"
  // ties that limit to 100.
  ASSERT_EQ(q.params.size(), kMaxApiParameters);
  EXPECT_EQ(q.params.front(), "1");
  EXPECT_EQ(q.params.back(), "100");
}

// Coding names match only in lower case, and the parameter name q matches in either case. The
// higher quality wins, and equal qualities go to the coding listed first ("0.5" against "0.500").
// q=0 removes a coding. A quality above 1, below 0 or with more than three decimals makes the
// element unusable rather than zero. Unknown names, "*" and empty elements between commas are
// skipped.
TEST(ReplyEncodingChoice, FirstOfGzipAndDeflateWins) {
  struct Case {
    const char* header;
    ReplyEncoding encoding;
  };
  const Case cases[] = {
      {nullptr, ReplyEncoding::kNone},
      {"", ReplyEncoding::kNone},
      {"br", ReplyEncoding::kNone},
      {"identity", ReplyEncoding::kNone},
      {"GZIP, Deflate", ReplyEncoding::kNone},
      {"gzip", ReplyEncoding::kGzip},
      {"deflate", ReplyEncoding::kDeflate},
      {"gzip, deflate", ReplyEncoding::kGzip},
      {"deflate, gzip", ReplyEncoding::kDeflate},
      {"br, deflate;q=0.1, gzip;q=1.0", ReplyEncoding::kGzip},
      {"br, deflate;q=0.5, gzip;q=0.25", ReplyEncoding::kDeflate},
      {"deflate;q=0.5, gzip;q=0.500", ReplyEncoding::kDeflate},
      // A coding given quality 0 is never used.
      {"gzip;q=0", ReplyEncoding::kNone},
      {"identity;q=1, gzip;q=0", ReplyEncoding::kNone},
      {"gzip;Q=0.000, deflate", ReplyEncoding::kDeflate},
      {"gzip ; q=0 , deflate ; q=0.", ReplyEncoding::kNone},
      {"gzip;level=1;q=0.2", ReplyEncoding::kGzip},
      // A malformed quality makes the element unusable.
      {"gzip;q=2, deflate;q=0.9", ReplyEncoding::kDeflate},
      {"gzip;q=0.0001", ReplyEncoding::kNone},
      {"gzip;q=-1", ReplyEncoding::kNone},
      {"x-gzip, gzipped, *", ReplyEncoding::kNone},
      {",,gzip,,", ReplyEncoding::kGzip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseReplyEncoding(c.header), c.encoding) << (c.header ? c.header : "(absent)");
  }
}

TEST(ReplyCompression, GzipAndRawDeflateInflateToTheText) {
  std::string text = "{\"method\":\"QxGetDescriptor\",\"data\":[";
  // The text repeats a small set of numbers (i * 7 % 113 stays below 113), so it is long and
  // compressible.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7 % 113) + ",";
  text += "0]}";
  for (const ReplyEncoding encoding : {ReplyEncoding::kGzip, ReplyEncoding::kDeflate}) {
    size_t length = 0;
    // The compressed size comes back through length; the test never frees the returned data.
    const unsigned char* data = CompressReply(encoding, text, &length);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(length, 2u);
    bool ok = false;
    if (encoding == ReplyEncoding::kGzip) {
      // A gzip stream begins with the bytes 0x1F 0x8B, so these two checks show the gzip wrapper
      // was written.
      EXPECT_EQ(data[0], 0x1F);
      EXPECT_EQ(data[1], 0x8B);
      EXPECT_EQ(Inflate(data, length, 31, &ok), text);
    } else {
      EXPECT_EQ(Inflate(data, length, -15, &ok), text);
      EXPECT_TRUE(ok);
      // A raw stream has no zlib header: it does not inflate as zlib data.
      Inflate(data, length, 15, &ok);
      EXPECT_FALSE(ok);
      // Reset because the expected failure just above left ok false, and the shared check after
      // the branch must judge only the first inflate of this branch.
      ok = true;
    }
    EXPECT_TRUE(ok);
  }
  // The thread's buffer is reused; a short reply after a long one is intact.
  size_t length = 0;
  const unsigned char* data = CompressReply(ReplyEncoding::kGzip, "{}", &length);
  bool ok = false;
  // A 2-byte reply after the long text inflates to exactly "{}", so the returned length, not bytes
  // left from the earlier reply, bounds the data.
  EXPECT_EQ(Inflate(data, length, 31, &ok), "{}");
  EXPECT_TRUE(ok);
}

// DateLine prints the day of month unpadded while hours, minutes and seconds keep two digits. It
// ends with an empty line, which closes the header block.
TEST(HttpHeaderTexts, DateLineHasNoLeadingZeroDay) {
  // 2021-01-03 09:05:07 UTC.
  EXPECT_EQ(DateLine(1609664707), "Date: Sun, 3 Jan 2021 09:05:07 GMT\r\n\r\n");
  EXPECT_EQ(DateLine(0), "Date: Thu, 1 Jan 1970 00:00:00 GMT\r\n\r\n");
  // The last second of a day stays on that day.
  EXPECT_EQ(DateLine(1703980799), "Date: Sat, 30 Dec 2023 23:59:59 GMT\r\n\r\n");
}

TEST(HttpHeaderTexts, ApiHeaderOrder) {
  ApiReplyInfo info;
  info.contentLength = 123;
  info.jsonMs = 0.5;
  info.apiMs = 12.25;
  // Without an encoding there are no Content-Encoding or zlib lines, and times print in their
  // shortest form ("0.5", "12.25") followed by " ms".
  EXPECT_EQ(ApiReplyHeader(info, 1609664707),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 123\r\n"
            "X-JSON-Time: 0.5 ms\r\nX-API-Time: 12.25 ms\r\nAccess-Control-Allow-Origin: *\r\n"
            "Connection: close\r\nDate: Sun, 3 Jan 2021 09:05:07 GMT\r\n\r\n");
  // With deflate chosen, three lines follow Content-Length: the encoding, the compression time and
  // the ratio.
  info.encoding = ReplyEncoding::kDeflate;
  info.zlibMs = 1e-7;
  // 100 / 3 prints with six significant digits as "33.3333"; the tiny time above prints in
  // exponent form, "1e-07".
  info.ratioPercent = 100.0 / 3.0;
  EXPECT_EQ(ApiReplyHeader(info, 1609664707),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 123\r\n"
            "Content-Encoding: deflate\r\nX-zlib-Time: 1e-07 ms\r\nX-zlib-Ratio: 33.3333 %\r\n"
            "X-JSON-Time: 0.5 ms\r\nX-API-Time: 12.25 ms\r\nAccess-Control-Allow-Origin: *\r\n"
            "Connection: close\r\nDate: Sun, 3 Jan 2021 09:05:07 GMT\r\n\r\n");
}

TEST(Latin1Boundary, BothDirections) {
  // Bytes from 0x80 up become two bytes, so 0xB5 becomes 0xC2 0xB5; ASCII passes unchanged.
  EXPECT_EQ(Latin1ToUtf8("TOF (\xB5s)"), "TOF (\xC2\xB5s)");
  // The explicit length keeps the leading zero byte, which a C string would end at; it passes
  // through as one byte.
  EXPECT_EQ(Latin1ToUtf8(std::string("\x00\x7F\x80\xFF", 4)), std::string("\x00\x7F\xC2\x80\xC3\xBF", 6));
  std::string all;
  // All 256 byte values survive the round trip.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  // Beyond Latin-1, and malformed input, become '?'.
  EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC 5"), "? 5");
  EXPECT_EQ(Utf8ToLatin1("a\xC2"), "a?");
  // These bytes form no accepted sequence, and each is replaced by its own '?', as are the three
  // bytes on the next line.
  EXPECT_EQ(Utf8ToLatin1("\xC0\xB5x"), "??x");
  EXPECT_EQ(Utf8ToLatin1("\xED\xA0\x80"), "???");
  EXPECT_EQ(Utf8ToLatin1("\xF0\x9F\x98\x80!"), "?!");
}

}  // namespace
}  // namespace sorvik::ws
