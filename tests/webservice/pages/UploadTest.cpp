// "/FileUpload" with the real SorvikWS in its own process: what is stored
// where, what is refused, and that nothing else is ever touched.
#include <sys/stat.h>

#include <algorithm>

#include "PagesFixture.h"
#include "auth/DigestFile.h"
#include "pages/FileUploadHandler.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// The path buffer the packaged web server hands to the field callback.
constexpr size_t kServerPathBuffer = 511;

std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

// curl's status, with its reply body and head written to files of the
// test's folder.
struct CurlUpload {
  std::string status;
  std::string body;
  std::string head;
};

CurlUpload Curl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "-o", "body.out", "-D", "head.out", "-w", "%{http_code}", "--max-time", "30"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = RunProgram(FindProgram("curl"), all);
  CurlUpload upload{r.output.substr(0, 3), ReadFile("body.out"), ReadFile("head.out")};
  fs::remove("body.out");
  fs::remove("head.out");
  return upload;
}

// Sends a form whose one "file" field `name` holds `size` bytes, a block at
// a time, with its length stated or chunked. False when the server stopped
// taking the bytes.
bool SendLargeUpload(RawConnection& c, const std::string& name, uint64_t size, bool chunked) {
  const std::string form = FormBody({{"file", name, "#"}});
  const size_t dataAt = form.find('#');
  const std::string before = form.substr(0, dataAt);
  const std::string after = form.substr(dataAt + 1);
  const auto piece = [&](std::string_view bytes) { return chunked ? Chunk(bytes) : std::string(bytes); };
  if (!c.Send(UploadHead(chunked ? std::nullopt : std::optional<size_t>(before.size() + size + after.size())) +
              piece(before))) {
    return false;
  }
  const std::string block(1 << 20, 'z');
  for (uint64_t sent = 0; sent < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - sent));
    if (!c.Send(piece(std::string_view(block).substr(0, n)))) return false;
    sent += n;
  }
  return c.Send(piece(after) + (chunked ? kLastChunk : ""));
}

class UploadTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    ASSERT_FALSE(FindProgram("curl").empty());
  }
};

TEST_F(UploadTest, CurlUploadIsStoredInTheFolderItMakes) {
  upload_ = cwd_ + "/made/for/uploads";
  Start();
  const std::string bytes = Pattern(1234, 'a');
  Write("a.txt", bytes);
  const CurlUpload r = Curl({"-F", "file=@a.txt", Url("/FileUpload")});
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(r.body, "uploaded 1234 bytes to " + upload_ + "/a.txt");
  EXPECT_NE(r.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << r.head;
  EXPECT_NE(r.head.find("\r\nDate: "), std::string::npos) << r.head;
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{"a.txt", "file " + bytes}}));

  // An empty file is a file too; a second upload of a name replaces it.
  Write("a.txt", "");
  EXPECT_EQ(Curl({"-F", "file=@a.txt", Url("/FileUpload")}).body, "uploaded 0 bytes to " + upload_ + "/a.txt");
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{"a.txt", "file "}}));
}

TEST_F(UploadTest, FormsWithoutExactlyOneFileFieldKeepNothing) {
  Start();
  Write("a.txt", "first");
  Write("b.txt", "second");
  const std::vector<std::vector<std::string>> forms = {
      {"-F", "data=hello"},
      {"-F", "data=x", "-F", "file=@a.txt"},
      {"-F", "file=@a.txt", "-F", "file=@b.txt"},
      {"-F", "file=@a.txt", "-F", "data=x"},
      {"-F", "file=not a file"},
  };
  for (const auto& form : forms) {
    std::vector<std::string> args = form;
    args.push_back(Url("/FileUpload"));
    const CurlUpload r = Curl(args);
    EXPECT_EQ(r.status, "400") << form[1];
    EXPECT_NE(r.head.find("\r\nDate: "), std::string::npos) << r.head;
    EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{})) << form[1];
  }
  EXPECT_EQ(Curl({"-X", "POST", Url("/FileUpload")}).status, "400") << "no form at all";
  // An upload is a POST; nothing else reaches the form handling.
  EXPECT_EQ(Curl({Url("/FileUpload")}).status, "405");
  EXPECT_EQ(Curl({"-X", "PUT", "-F", "file=x;filename=a.txt", Url("/FileUpload")}).status, "405");
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{}));
}

// A refused upload says why in its body: it used to answer 400 with an
// empty one, also for a folder the service cannot make (here one below a
// regular file, which fails for root too).
TEST_F(UploadTest, RefusalsSayWhyInTheirBody) {
  Write(cwd_ + "/plain", "a regular file");
  upload_ = cwd_ + "/plain/uploads";
  Start();
  Write("a.txt", "first");
  const struct {
    std::vector<std::string> form;
    std::string body;  // the start of the body
  } cases[] = {
      {{"-F", "file=@a.txt"}, "upload refused: the upload folder cannot be made or written here: "},
      {{"-F", "data=hello"}, "upload refused: the form must have exactly one field, named file"},
      {{"-F", "file=@a.txt;filename=.hidden"}, "upload refused: the file name is empty, . or .., begins with a dot"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.form;
    args.push_back(Url("/FileUpload"));
    const CurlUpload r = Curl(args);
    EXPECT_EQ(r.status, "400") << c.body;
    EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
    EXPECT_NE(r.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nDate: "), std::string::npos) << r.head;
  }
  EXPECT_TRUE(fs::is_regular_file(cwd_ + "/plain"));
}

// A browser that opens the page gets 405 with a body that says how to
// upload, not a blank page; HEAD gets the head alone.
TEST_F(UploadTest, OpenedInABrowserItSaysHowToUpload) {
  Start();
  const CurlUpload get = Curl({Url("/FileUpload")});
  EXPECT_EQ(get.status, "405");
  EXPECT_NE(get.head.find("\r\nAllow: POST\r\n"), std::string::npos) << get.head;
  EXPECT_NE(get.body.find("takes a file as a POSTed multipart form"), std::string::npos) << get.body;
  EXPECT_NE(get.body.find("curl -F file=@spectrum.txt " + Url("/FileUpload") + "\n"), std::string::npos)
      << get.body;
  // curl -I writes the head as its output: nothing may follow it.
  const CurlUpload head = Curl({"-I", Url("/FileUpload")});
  EXPECT_EQ(head.status, "405");
  EXPECT_EQ(head.body, head.head);
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{}));
}

TEST_F(UploadTest, ClientNamesNeverLeaveTheUploadFolder) {
  Start();
  struct Case {
    std::string clientName;
    std::string storedAs;  // "" for a refusal
  };
  const std::vector<Case> cases = {
      {"../x1", "x1"},
      {"..\\x2", "x2"},
      {"/etc/x3", "x3"},
      {"a/../../x4", "x4"},
      {"C:\\Windows\\x5", "x5"},
      {"..%2fx6", "x6"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"%2e%2e", ""},
      {"dir/", ""},
      {".htpasswd", ""},
      {"../.htpasswd", ""},
      {"a\r\nb", ""},
      {"a\x01z", ""},
      {std::string(300, 'n'), ""},
  };
  const auto around = [] {
    auto tree = Tree(TempDir());
    // The server's error log may appear at any time.
    for (auto it = tree.begin(); it != tree.end();) {
      it = it->first.find("SorvikWS_error.log") != std::string::npos ? tree.erase(it) : std::next(it);
    }
    return tree;
  };
  auto expected = around();
  std::map<std::string, std::string> stored;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string data = "data " + std::to_string(i);
    const auto reply = RawRequest(port(), UploadRequest({{"file", c.clientName, data}}));
    ASSERT_TRUE(reply.has_value()) << i;
    if (c.storedAs.empty()) {
      EXPECT_EQ(reply->status, 400) << "case " << i;
      continue;
    }
    EXPECT_EQ(reply->status, 200) << "case " << i;
    EXPECT_EQ(reply->body, "uploaded " + std::to_string(data.size()) + " bytes to " + upload_ + "/" + c.storedAs);
    stored[c.storedAs] = "file " + data;
  }
  EXPECT_EQ(Uploaded(), stored);

  const std::string folder = fs::relative(upload_, TempDir()).string();
  expected[folder] = "dir";
  for (const auto& [name, entry] : stored) expected[folder + "/" + name] = "file";
  EXPECT_EQ(around(), expected);
  EXPECT_FALSE(fs::exists("/etc/x3"));
}

TEST_F(UploadTest, NameThatWouldNotFitThePathBufferIsRefusedNotCut) {
  upload_ = cwd_;
  while (upload_.size() < 300) upload_ += "/folder-of-some-length";
  Start();
  // The path with its terminating zero needs exactly the buffer, or one byte more.
  const size_t fits = kServerPathBuffer - 1 - upload_.size() - 1;
  const std::string tooLong(fits + 1, 'n');
  const std::string longest(fits, 'n');
  EXPECT_EQ(RawRequest(port(), UploadRequest({{"file", tooLong, "too long"}})).value().status, 400);
  const auto reply = RawRequest(port(), UploadRequest({{"file", longest, "fits"}}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "uploaded 4 bytes to " + upload_ + "/" + longest);
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{longest, "file fits"}}));
}

TEST_F(UploadTest, LinkInTheFolderIsReplacedNeverWrittenThrough) {
  fs::create_directories(upload_);
  Write("outside.txt", "precious");
  fs::create_symlink(cwd_ + "/outside.txt", upload_ + "/victim.txt");
  Start();
  const auto reply = RawRequest(port(), UploadRequest({{"file", "victim.txt", "uploaded"}}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(ReadFile("outside.txt"), "precious");
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{"victim.txt", "file uploaded"}}));
}

TEST_F(UploadTest, UploadOverTheCapIsRefusedAndKeepsNothing) {
  fs::create_directories(upload_);
  const std::string big = upload_ + "/big.bin";
  Write(big, "old");
  // Sizes only: a failure must not print the bytes of a large file.
  const auto sizes = [&] {
    std::map<std::string, uintmax_t> entries;
    for (const auto& e : fs::directory_iterator(upload_)) entries[e.path().filename().string()] = e.file_size();
    return entries;
  };
  const std::map<std::string, uintmax_t> before = {{"big.bin", 3}};
  Start();

  // A stated length that cannot fit is refused before the body comes.
  const auto stated = RawRequest(port(), UploadHead(ws::kMaxUploadBytes + ws::kUploadFormAllowance + 1));
  ASSERT_TRUE(stated.has_value());
  EXPECT_EQ(stated->status, 413);
  EXPECT_EQ(sizes(), before);

  // Without a length the bytes are counted as they arrive: one byte over.
  RawConnection over;
  ASSERT_TRUE(over.Connect(port()));
  SendLargeUpload(over, "big.bin", ws::kMaxUploadBytes + 1, true);
  const auto counted = over.ReadReply();
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->status, 413);
  EXPECT_EQ(sizes(), before);
  EXPECT_TRUE(ReadFile(big) == "old");

  // The cap itself is allowed.
  RawConnection at;
  ASSERT_TRUE(at.Connect(port()));
  ASSERT_TRUE(SendLargeUpload(at, "big.bin", ws::kMaxUploadBytes, false));
  const auto atCap = at.ReadReply();
  ASSERT_TRUE(atCap.has_value());
  EXPECT_EQ(atCap->status, 200);
  EXPECT_EQ(sizes(), (std::map<std::string, uintmax_t>{{"big.bin", ws::kMaxUploadBytes}}));
}

TEST_F(UploadTest, UploadCutOffMidBodyKeepsTheOldFile) {
  fs::create_directories(upload_);
  Write(upload_ + "/keep.txt", "old");
  Start();
  const std::string request = UploadRequest({{"file", "keep.txt", Pattern(200000, 'k')}});
  RawConnection c;
  ASSERT_TRUE(c.Connect(port()));
  ASSERT_TRUE(c.Send(request.substr(0, request.size() / 2)));
  c.ShutdownWrite();
  const auto reply = c.ReadReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(Tree(upload_), (std::map<std::string, std::string>{{"keep.txt", "file"}}));
  EXPECT_TRUE(ReadFile(upload_ + "/keep.txt") == "old");
}

TEST_F(UploadTest, TwoUploadsOfOneNameAtOnceLeaveOneWholeFile) {
  Start();
  const size_t size = 4 << 20;
  const std::string a = UploadRequest({{"file", "same.bin", std::string(size, 'A')}});
  const std::string b = UploadRequest({{"file", "same.bin", std::string(size, 'B')}});
  RawConnection ca, cb;
  ASSERT_TRUE(ca.Connect(port()));
  ASSERT_TRUE(cb.Connect(port()));
  // Interleaved, so both are being received at the same time.
  const size_t piece = 256 << 10;
  for (size_t at = 0; at < a.size(); at += piece) {
    ASSERT_TRUE(ca.Send(std::string_view(a).substr(at, piece)));
    ASSERT_TRUE(cb.Send(std::string_view(b).substr(at, piece)));
  }
  const auto ra = ca.ReadReply();
  const auto rb = cb.ReadReply();
  ASSERT_TRUE(ra.has_value() && rb.has_value());
  EXPECT_EQ(ra->status, 200);
  EXPECT_EQ(rb->status, 200);
  const auto uploaded = Uploaded();
  ASSERT_EQ(uploaded.size(), 1u);
  const std::string content = uploaded.at("same.bin");
  EXPECT_TRUE(content == "file " + std::string(size, 'A') || content == "file " + std::string(size, 'B'))
      << "a mix of both uploads";
}

TEST_F(UploadTest, DigestFileGuardsTheUpload) {
  ASSERT_TRUE(ws::ModifyDigestFile("dig", "SorvikWS", "alice", "right"));
  Start({"-hdig"});
  Write("a.txt", "secret data");
  EXPECT_EQ(Curl({"-F", "file=@a.txt", Url("/FileUpload")}).status, "401");
  EXPECT_EQ(Curl({"--digest", "-u", "alice:wrong", "-F", "file=@a.txt", Url("/FileUpload")}).status, "401");
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(Curl({"--digest", "-u", "alice:right", "-F", "file=@a.txt", Url("/FileUpload")}).status, "200");
  EXPECT_EQ(Uploaded(), (std::map<std::string, std::string>{{"a.txt", "file secret data"}}));
}

}  // namespace
}  // namespace sorvik::test
