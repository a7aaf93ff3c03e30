// "/Directories" with the real SorvikWS in its own process.
#include <cjson/cJSON.h>

#include "PagesFixture.h"
#include "json/JsonReply.h"
#include "text/Latin1Text.h"

namespace sorvik::test {
namespace {

using DirectoriesTest = PagesTest;

TEST_F(DirectoriesTest, FullPathsArriveAsJsonWithTheirSpecialCharacters) {
  // A Latin-1 micro sign and a quote, as the system's own texts hold them;
  // relative arguments come back as full paths.
  upload_ = cwd_ + "/up \xB5\"loads";
  Start({"-ddocs", "-uup \xB5\"loads"});
  const auto reply = RawGet(port(), "/Directories");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply->Header("Content-Length"), std::to_string(reply->body.size()));
  EXPECT_TRUE(reply->Header("Date").has_value());

  const ws::JsonPtr json(cJSON_Parse(reply->body.c_str()));
  ASSERT_NE(json, nullptr) << reply->body;
  EXPECT_EQ(cJSON_GetArraySize(json.get()), 2);
  const char* root = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(json.get(), "DocumentRoot"));
  const char* upload = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(json.get(), "UploadDirectory"));
  ASSERT_NE(root, nullptr);
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(std::string(root), docs_);
  EXPECT_EQ(std::string(upload), cwd_ + "/up \xC2\xB5\"loads");
  // What a client hands back through the API names the folder itself.
  EXPECT_EQ(ws::Utf8ToLatin1(upload), upload_);
  // The formatted form: one member per line.
  EXPECT_NE(reply->body.find("{\n\t\"DocumentRoot\":\t\""), std::string::npos) << reply->body;
}

}  // namespace
}  // namespace sorvik::test
