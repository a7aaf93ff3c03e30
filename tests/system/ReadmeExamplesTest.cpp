// The README's examples, run as they stand: the C and Python calls of
// "Using the libraries" against the build tree and, through pkg-config,
// against a `cmake --install` into a fresh prefix; and the sorvik-vmu
// example against the stand-in's real port. Each block runs in a folder of
// its own laid out as the top of the tree (include/ and build/normal are
// links to the real ones), beside the recorder stand-in of this test's
// namespace.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProgramRun.h"
#include "ReadmeBlocks.h"
#include "StandInDriver.h"
#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;

// A TCP port that was free a moment ago, for a program that takes a port
// number only (the demo).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

class ReadmeExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = FencedBlocks(ReadmeSection("Using the libraries"));
    std::string languages;
    for (const Block& b : blocks_) languages += b.language + " ";
    // Program, build and run, output; Python, run, output; install, output.
    ASSERT_EQ(languages, "c sh text python sh text sh text ");
    recorder_ = std::make_unique<StandInDriver>(BinPath("sorvikrec-standin"), std::vector<std::string>{});
    ASSERT_TRUE(recorder_->Await("ready").has_value());
  }

  // A new folder laid out as the top of the tree, holding the examples.
  std::string TreeFolder(const std::string& name) {
    const std::string folder = TempDir() + "/" + name;
    fs::create_directories(folder + "/build");
    fs::create_directory_symlink(std::string(SORVIK_SOURCE_DIR) + "/include", folder + "/include");
    fs::create_directory_symlink(SORVIK_BUILD_DIR, folder + "/build/normal");
    std::ofstream(folder + "/example.c") << blocks_[0].text;
    std::ofstream(folder + "/example.py") << blocks_[3].text;
    return folder;
  }

  // Runs the shell lines `script` in `folder`; expects exit code 0 and
  // returns what they printed.
  std::string RunScript(const std::string& folder, const std::string& script) {
    // The same cmake as the build's; the sanitizer runtime first, as the
    // libraries of a sanitizer build need it and the example is built
    // without it.
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"PATH=" + fs::path(SORVIK_CMAKE_COMMAND).parent_path().string() + ":" +
                                    (path != nullptr ? path : "/usr/bin:/bin")};
    if (std::string(SORVIK_ASAN_RUNTIME) != "") {
      env.push_back("LD_PRELOAD=" + std::string(SORVIK_ASAN_RUNTIME));
      env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    const ProgramRun run = RunIn(folder, "/bin/bash", {"-e", "-c", script}, env, std::chrono::seconds(90));
    EXPECT_EQ(run.exitCode, 0) << script << run.err;
    return run.out;
  }

  std::vector<Block> blocks_;
  std::unique_ptr<StandInDriver> recorder_;
};

TEST_F(ReadmeExamplesTest, CProgramFromTheBuildTree) {
  const std::string folder = TreeFolder("c");
  EXPECT_EQ(RunScript(folder, blocks_[1].text), blocks_[2].text);
}

TEST_F(ReadmeExamplesTest, PythonThroughCtypesFromTheBuildTree) {
  if (FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string folder = TreeFolder("python");
  EXPECT_EQ(RunScript(folder, blocks_[4].text), blocks_[5].text);
}

TEST_F(ReadmeExamplesTest, CProgramAgainstAnInstalledPrefixThroughPkgConfig) {
  if (FindProgram("pkg-config").empty()) GTEST_SKIP() << "pkg-config is not installed";
  const std::string folder = TreeFolder("installed");
  const std::string prefix = TempDir() + "/prefix";
  const std::string script = blocks_[6].text;
  ASSERT_NE(script.find("$HOME/sorvik"), std::string::npos);
  // cmake --build and --install list what they do first.
  const std::string out = RunScript(folder, Replace(script, "$HOME/sorvik", prefix));
  const std::string& expected = blocks_[7].text;
  EXPECT_TRUE(out.size() >= expected.size() &&
              out.compare(out.size() - expected.size(), expected.size(), expected) == 0)
      << out;

  // What the prefix holds, and that its programs run from there.
  for (const char* file :
       {"include/sorvik/SorvikDll.h", "include/sorvik/QxToolDll.h", "lib/libSorvikDll.so", "lib/libQxToolDll.so",
        "lib/pkgconfig/sorvik.pc", "bin/SorvikWS", "bin/sorvik-status", "bin/sorvik-vmu", "bin/sorvikrec-standin",
        "bin/sorvikvmu-standin", "bin/sorvikvmu-announcer", "bin/nistms-standin"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
  EXPECT_EQ(RunScript(folder, prefix + "/bin/sorvik-status | head -1"), "Recorder running: yes\n");
  EXPECT_NE(RunScript(folder, prefix + "/bin/SorvikWS --help").find("Usage: SorvikWS"), std::string::npos);
}

TEST_F(ReadmeExamplesTest, VmuClientAgainstTheStandInsPort) {
  const auto blocks = IndentedBlocks(ReadmeSection("The power-supply client (`sorvik-vmu`)"));
  ASSERT_GE(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].size(), 2u);
  EXPECT_EQ(blocks[0][0], "build/normal/bin/sorvikvmu-standin --port=0");
  VmuStandIn device;
  ASSERT_TRUE(device.ready());
  const std::string command = Replace(blocks[0][1], "127.0.0.1:N ", device.Address() + " ");
  ASSERT_NE(command, blocks[0][1]) << "no host:port to fill in";
  std::string expected;
  for (const std::string& line : blocks[1]) expected += line + "\n";
  EXPECT_EQ(RunScript(TreeFolder("vmu"), command), expected);
}

// The service's example line, run from the top of the tree as the other
// examples are (on any free port): its folders exist, so the console warns
// of none, and nothing lands in the tree.
TEST_F(ReadmeExamplesTest, ServiceExampleNamesFoldersThatExist) {
  const auto blocks = IndentedBlocks(ReadmeSection("The web service (`SorvikWS`)"));
  ASSERT_GE(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].size(), 2u);
  const std::string start = Replace(blocks[0][1], "-p8080 ", "-p0 ");
  ASSERT_NE(start, blocks[0][1]) << "no port to replace";
  const std::string folder = TreeFolder("service");
  const std::string home = TempDir() + "/home";
  fs::create_directories(home);
  ChildProcess service("/bin/bash", {"-c", "cd " + folder + "\n" + blocks[0][0] + "\nexec " + start}, {"HOME=" + home});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(service.WaitForLine("Web service running on port").has_value());
  EXPECT_TRUE(service.WaitForLine("Web server document root is " + home + "/sorvikws/htdocs").has_value());
  for (const std::string& line : service.OutputLines()) EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
  service.Kill(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_TRUE(fs::is_directory(home + "/sorvikws/htdocs"));
}

// The demo runs in a namespace of its own and prints (first, and again at
// the end of its output) the line
// that lets the README's examples reach its recorder from another terminal,
// in the form the README shows; pasted before the C example, it makes that
// example see the demo's recorder.
TEST_F(ReadmeExamplesTest, DemoPrintsTheNamespaceLineThatTheExamplesNeed) {
  // "export SORVIK_NAMESPACE=demo" + digits + "_".
  const auto isLine = [](const std::string& text) {
    const std::string head = "export SORVIK_NAMESPACE=demo";
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + 2 || text.back() != '_') return false;
    const std::string digits = text.substr(head.size(), text.size() - head.size() - 1);
    return digits.find_first_not_of("0123456789") == std::string::npos;
  };
  bool shown = false;
  for (const Block& b : FencedBlocks(ReadmeSection("Two commands"))) {
    if (b.language == "text" && !b.text.empty() && isLine(b.text.substr(0, b.text.size() - 1))) shown = true;
  }
  EXPECT_TRUE(shown) << "the README shows the demo's namespace line";
  // Only the demo's recorder may answer the example.
  recorder_.reset();

  ASSERT_FALSE(FindProgram("curl").empty());
  const int port = FreePort();
  ASSERT_NE(port, 0);
  const std::string folder = TreeFolder("demo");
  ChildProcess demo(
      "/bin/bash", {std::string(SORVIK_SOURCE_DIR) + "/scripts/demo.sh"},
      {"DEMO_BIN=" + std::string(SORVIK_BUILD_DIR) + "/bin", "DEMO_PORT=" + std::to_string(port), "DEMO_SECONDS=300"});
  ASSERT_TRUE(demo.Started());
  const std::optional<std::string> printed = demo.WaitForLine("export SORVIK_NAMESPACE=", kMustComeWait);
  if (printed) {
    EXPECT_TRUE(isLine(*printed)) << *printed;
    // The line comes as the demo starts its recorder: wait for that first.
    EXPECT_EQ(
        RunScript(folder, *printed + "\nbuild/normal/bin/sorvik-status --wait 30000 > /dev/null\n" + blocks_[1].text),
        blocks_[2].text);
  } else {
    ADD_FAILURE() << "no namespace line";
  }
  // The demo's service has no shutdown secret; its end ends the demo.
  // It may still be starting: curl retries until it answers.
  RunIn(folder, FindProgram("curl"),
        {"-s", "-o", "/dev/null", "--retry", "30", "--retry-connrefused", "--retry-delay", "1",
         "http://127.0.0.1:" + std::to_string(port) + "/ShutdownWebService"},
        {}, std::chrono::seconds(40));
  EXPECT_EQ(demo.Wait(), 0);
}

}  // namespace
}  // namespace sorvik::test
