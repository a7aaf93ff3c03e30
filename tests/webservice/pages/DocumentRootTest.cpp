// Files and folder listings of the document root, served by the web server
// itself: no request path leaves the root, and the names of a listing stay
// text.
#include "PagesFixture.h"

namespace sorvik::test {
namespace {

class DocumentRootTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    fs::create_directories(docs_ + "/sub");
    fs::create_directories(docs_ + "/list");
    fs::create_directories(docs_ + "/c\r\nX-Evil: 1");
    Write(docs_ + "/top.txt", "top");
    Write(cwd_ + "/secret.txt", "secret");
    Write(docs_ + "/list/<img src=y onerror=alert(2)>.txt", "1");
    Write(docs_ + "/list/a&b\"c'.txt", "2");
  }
};

TEST_F(DocumentRootTest, NoRequestPathLeavesTheRoot) {
  Start();
  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"/../secret.txt", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/.%2E/secret.txt", 400},
      {"/..%2fsecret.txt", 400},
      {"/sub%2f..%2f..%2fsecret.txt", 400},
      {"/..%5csecret.txt", 400},
      {"/..\\secret.txt", 400},
      {"/sub/..%5c..%5csecret.txt", 400},
      {"/sub/../../secret.txt", 400},
      {"/sub/%2e%2e/%2e%2e/secret.txt", 400},
      // A line break would end the header of the folder's redirect early.
      {"/c%0d%0aX-Evil:%201", 400},
      // Climbing back within the root is fine.
      {"/sub/../top.txt", 200},
      {"/sub/%2e%2e/top.txt", 200},
      {"/sub%2f..%2ftop.txt", 200},
      {"/top.txt", 200},
  };
  for (const auto& c : cases) {
    const auto reply = RawGet(port(), c.path);
    ASSERT_TRUE(reply.has_value()) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body.find("secret"), std::string::npos) << c.path;
    EXPECT_FALSE(reply->Header("X-Evil").has_value()) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(reply->body, "top") << c.path;
    }
  }
}

TEST_F(DocumentRootTest, ListingShowsNamesAsTextWithEncodedLinks) {
  Start();
  const auto reply = RawGet(port(), "/list/");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  const std::string& page = reply->body;
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;img src=y onerror=alert(2)&gt;.txt</a>"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"%3cimg%20src%3dy%20onerror%3dalert(2)%3e.txt\""), std::string::npos) << page;
  EXPECT_NE(page.find("a&amp;b\"c'.txt</a>"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"a%26b%22c%27.txt\""), std::string::npos) << page;
  // The links lead to the files.
  EXPECT_EQ(RawGet(port(), "/list/%3cimg%20src%3dy%20onerror%3dalert(2)%3e.txt").value().body, "1");
  EXPECT_EQ(RawGet(port(), "/list/a%26b%22c%27.txt").value().body, "2");
}

}  // namespace
}  // namespace sorvik::test
