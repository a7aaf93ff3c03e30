// Replies whose arrays are ready-made text print byte for byte as the same
// replies built with one cJSON item per value, compact and formatted, and
// the pieces of a printed reply lend the arrays' texts instead of copying
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "json/ArrayJson.h"
#include "json/BulkArrayItems.h"
#include "json/JsonReply.h"
#include "replies/ReplyBody.h"
#include "replies/ReplyCompression.h"
#include "support/Base64Decode.h"
#include "support/Inflate.h"

namespace sorvik::ws {
namespace {

std::string CJsonPrint(const cJSON* json, bool pretty) {
  char* printed = pretty ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  std::string text = printed != nullptr ? printed : "";
  cJSON_free(printed);
  return text;
}

template <typename T>
cJSON* NodeArray(const std::vector<T>& values) {
  cJSON* array = cJSON_CreateArray();
  for (const T v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(static_cast<double>(v)));
  return array;
}

template <typename T>
cJSON* NodePairs(const std::vector<double>& x, const std::vector<T>& y) {
  cJSON* array = cJSON_CreateArray();
  for (size_t i = 0; i < x.size(); ++i) {
    const double pair[2] = {x[i], static_cast<double>(y[i])};
    cJSON_AddItemToArray(array, cJSON_CreateDoubleArray(pair, 2));
  }
  return array;
}

// The same reply twice: once with one item per value, once with bulk items.
struct ReplyPair {
  JsonPtr nodes{cJSON_CreateObject()};
  JsonPtr bulk{cJSON_CreateObject()};
};

ReplyPair MakeReplies(size_t n) {
  std::mt19937_64 g(n);
  std::vector<float> y(n);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    y[i] = std::uniform_real_distribution<float>(-5.0f, 1000.0f)(g);
    x[i] = i % 7 == 0 ? static_cast<double>(i) : std::sqrt(static_cast<double>(i)) * 3.7;
  }
  if (n > 2) y[1] = NAN;
  ReplyPair r;
  for (cJSON* reply : {r.nodes.get(), r.bulk.get()}) {
    const bool bulk = reply == r.bulk.get();
    cJSON_AddNumberToObject(reply, "result", 4);
    cJSON_AddItemToObject(reply, "data", bulk ? NumberArrayItem(y.data(), n) : NodeArray(y));
    cJSON* inner = cJSON_AddObjectToObject(reply, "inner");
    cJSON_AddItemToObject(inner, "pairs", bulk ? PairArrayItem(x.data(), y.data(), n) : NodePairs(x, y));
    cJSON_AddItemToObject(inner, "mass", bulk ? NumberArrayItem(x.data(), n) : NodeArray(x));
    cJSON_AddItemToObject(inner, "packed",
                          bulk ? Base64StringItem(y.data(), n * sizeof(float))
                               : cJSON_CreateString(Base64(y.data(), n * sizeof(float)).c_str()));
    cJSON_AddStringToObject(reply, "resultText", "success, with a \x01 control byte in a text");
  }
  return r;
}

TEST(ReplyText, BulkItemsPrintAsOneItemPerValue) {
  // 20000 floats pack to more than kDeferredBase64Bytes: made as written.
  // Smaller replies after it find the thread's scratch as it left it.
  for (size_t n : {0, 1, 2, 3, 1000, 20000, 1000, 3}) {
    const ReplyPair r = MakeReplies(n);
    for (bool pretty : {false, true}) {
      const std::string expected = CJsonPrint(r.nodes.get(), pretty);
      ReplyText text;
      ASSERT_TRUE(text.Print(r.bulk.get(), pretty));
      EXPECT_EQ(text.Joined(), expected) << n << " values, pretty " << pretty;
      EXPECT_EQ(text.size(), expected.size());
      std::string viaPrintJson;
      ASSERT_TRUE(PrintJson(r.bulk.get(), pretty, &viaPrintJson));
      EXPECT_EQ(viaPrintJson, expected) << n << " values, pretty " << pretty;
    }
  }
}

TEST(ReplyText, PiecesLendTheArrayTextsAndLeaveTheTreeAsItWas) {
  const ReplyPair r = MakeReplies(50);
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(r.bulk.get(), "data");
  const char* before = data->valuestring;
  ReplyText text;
  ASSERT_TRUE(text.Print(r.bulk.get(), false));
  // frame, data, frame, pairs, frame, mass, frame, packed, frame
  ASSERT_EQ(text.pieces().size(), 9u);
  EXPECT_EQ(text.pieces()[1].text.data(), before) << "the array text is not copied";
  EXPECT_EQ(data->valuestring, before);
  EXPECT_EQ(CJsonPrint(r.bulk.get(), false), text.Joined()) << "the tree prints as before";

  // A reply without arrays is one piece; an empty one prints as cJSON does.
  JsonPtr plain(cJSON_CreateObject());
  cJSON_AddNumberToObject(plain.get(), "result", 4);
  ASSERT_TRUE(text.Print(plain.get(), true));
  EXPECT_EQ(text.pieces().size(), 1u);
  EXPECT_EQ(text.Joined(), CJsonPrint(plain.get(), true));
}

TEST(ReplyText, CompressedPiecesInflateToTheWholeText) {
  const ReplyPair r = MakeReplies(3000);
  ReplyText text;
  ASSERT_TRUE(text.Print(r.bulk.get(), false));
  std::vector<std::string_view> pieces;
  for (const ReplyPiece& piece : text.pieces()) pieces.push_back(piece.text);
  pieces.insert(pieces.begin() + 2, std::string_view());  // an empty piece changes nothing
  for (const ReplyEncoding encoding : {ReplyEncoding::kGzip, ReplyEncoding::kDeflate}) {
    // A buffer given back between replies is made again.
    TrimCompressionBuffer();
    size_t length = 0;
    ReplyCompressor compressor(encoding, text.size());
    for (const std::string_view piece : pieces) compressor.Add(piece);
    const unsigned char* data = compressor.Finish(&length);
    ASSERT_NE(data, nullptr);
    bool ok = false;
    EXPECT_EQ(test::Inflate(data, length, encoding == ReplyEncoding::kGzip ? 31 : -15, &ok), text.Joined());
    EXPECT_TRUE(ok);
  }
}

// A deferred base64 text read in parts of any room is the standard base64
// of the bytes between quotes, whatever the byte count's rest by 3, and so
// is a text below the deferring size, which is held and lent whole.
TEST(ReplyText, DeferredBase64ReadsInPartsOfAnyRoom) {
  const size_t lengths[] = {kDeferredBase64Bytes - 1, kDeferredBase64Bytes, kDeferredBase64Bytes + 1,
                            kDeferredBase64Bytes + 2, (size_t{1} << 20) + 1};
  const size_t rooms[] = {kBulkChunkMinRoom, 9, 10, 11, 13, 4097, ReplyText::kReplyChunk};
  std::mt19937_64 g(7);
  for (const size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(g());
    JsonPtr item(Base64StringItem(bytes.data(), bytes.size()));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(IsDeferredBulkItem(item.get()), length >= kDeferredBase64Bytes) << length;
    for (const size_t room : rooms) {
      std::vector<char> scratch(room);
      BulkTextReader reader(item.get());
      std::string text;
      for (std::string_view part = reader.Next(scratch.data(), room); !part.empty();
           part = reader.Next(scratch.data(), room)) {
        if (IsDeferredBulkItem(item.get())) {
          ASSERT_LE(part.size(), room);
        }
        text.append(part);
      }
      ASSERT_EQ(text.size(), BulkTextSize(item.get())) << length << " " << room;
      ASSERT_EQ(text.front(), '"');
      ASSERT_EQ(text.back(), '"');
      EXPECT_TRUE(test::Base64Decode(text.substr(1, text.size() - 2)) == bytes) << length << " " << room;
    }
  }
}

// Compressed in the parts it is made in, a reply is the same stream as its
// whole text compressed at once; a sink that stops ends the parts.
TEST(ReplyText, DeferredPartsCompressAsTheWholeTextAndStopWithTheSink) {
  const ReplyPair r = MakeReplies(100000);
  ReplyText text;
  ASSERT_TRUE(text.Print(r.bulk.get(), false));
  ASSERT_NE(std::find_if(text.pieces().begin(), text.pieces().end(),
                         [](const ReplyPiece& p) { return p.deferred != nullptr; }),
            text.pieces().end());
  const std::string whole = text.Joined();
  for (const ReplyEncoding encoding : {ReplyEncoding::kGzip, ReplyEncoding::kDeflate}) {
    size_t wholeLength = 0;
    const unsigned char* data = CompressReply(encoding, whole, &wholeLength);
    ASSERT_NE(data, nullptr);
    const std::string once(reinterpret_cast<const char*>(data), wholeLength);
    ReplyCompressor compressor(encoding, text.size());
    EXPECT_TRUE(text.ForEachPart([&](std::string_view part) { return compressor.Add(part); }));
    size_t length = 0;
    data = compressor.Finish(&length);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), length) == once);
  }
  int parts = 0;
  EXPECT_FALSE(text.ForEachPart([&](std::string_view) { return ++parts < 3; }));
  EXPECT_EQ(parts, 3);
}

}  // namespace
}  // namespace sorvik::ws
