// The README's install block on a tree built as the demo builds it: a fresh
// tree of this source, configured as scripts/build.sh configures
// build/normal, in which only the targets scripts/demo.sh builds are built.
// Such a tree lacks installed programs (the library search's and the
// announcing power supply's stand-ins). `cmake --install` alone refuses it
// before it copies anything, naming what is missing and the command that
// builds it; the README's block, which builds what it installs first, fills
// the prefix whole, and its example runs against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "ReadmeBlocks.h"
#include "StandInDriver.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The targets of the demo's build line
// ("$root/scripts/build.sh" normal <target>... with "\" continuations).
std::vector<std::string> DemoTargets() {
  const std::string script = ReadFile(std::string(SORVIK_SOURCE_DIR) + "/scripts/demo.sh");
  const std::string call = "/scripts/build.sh\" normal ";
  size_t at = script.find(call);
  if (at == std::string::npos) return {};
  at += call.size();
  std::string line;
  for (size_t end; (end = script.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string part = script.substr(at, end - at);
    const bool continued = !part.empty() && part.back() == '\\';
    line += " " + (continued ? part.substr(0, part.size() - 1) : part);
    if (!continued) break;
  }
  std::istringstream words(line);
  std::vector<std::string> targets;
  for (std::string word; words >> word;) targets.push_back(word);
  return targets;
}

// Runs `cmake` with `args`; expects exit code 0.
void Cmake(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  const ProgramRun run = RunIn(TempDir(), SORVIK_CMAKE_COMMAND, args, {}, deadline);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST(InstallAfterDemoBuildTest, ReadmeInstallBlockFillsThePrefixAfterTheDemosBuild) {
  if (FindProgram("pkg-config").empty()) GTEST_SKIP() << "pkg-config is not installed";
  const std::vector<Block> blocks = FencedBlocks(ReadmeSection("Using the libraries"));
  ASSERT_EQ(blocks.size(), 8u);
  const std::vector<std::string> targets = DemoTargets();
  ASSERT_GE(targets.size(), 5u) << "no build line in scripts/demo.sh";

  // The top of a tree as a reader has it after the demo.
  const std::string top = TempDir() + "/top";
  const std::string tree = top + "/build/normal";
  fs::create_directories(tree);
  fs::create_directory_symlink(std::string(SORVIK_SOURCE_DIR) + "/include", top + "/include");
  std::ofstream(top + "/example.c") << blocks[0].text;
  // Unoptimised objects without debug information: what is built, not how
  // well, is what the install depends on, and they build in a fraction of
  // the time.
  Cmake({"-G", "Ninja", "-S", SORVIK_SOURCE_DIR, "-B", tree, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG", "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG"},
        10min);
  // Every core: the test starts first, beside tests that mostly wait.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> build = {"--build", tree, "-j", std::to_string(cores)};
  for (const std::string& t : targets) build.insert(build.end(), {"--target", t});
  Cmake(build, 40min);
  ASSERT_TRUE(fs::exists(tree + "/bin/SorvikWS"));
  ASSERT_FALSE(fs::exists(tree + "/bin/nistms-standin")) << "the demo's build is not the demo's";

  // Alone, the install copies nothing and says what to build.
  const std::string refused = TempDir() + "/refused";
  const ProgramRun bare =
      RunIn(TempDir(), SORVIK_CMAKE_COMMAND, {"--install", tree, "--prefix", refused}, {}, kMustComeWait);
  EXPECT_NE(bare.exitCode, 0);
  EXPECT_NE(bare.err.find("nistms-standin"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("\n    cmake --build " + tree + " --target installables\n"), std::string::npos) << bare.err;
  EXPECT_FALSE(fs::exists(refused));

  // The README's block, as it stands, beside a recorder.
  StandInDriver recorder(BinPath("sorvikrec-standin"), {});
  ASSERT_TRUE(recorder.Await("ready").has_value());
  const std::string prefix = TempDir() + "/prefix";
  const std::string script = blocks[6].text;
  ASSERT_NE(script.find("$HOME/sorvik"), std::string::npos) << script;
  const char* path = std::getenv("PATH");
  const ProgramRun run = RunIn(top, "/bin/bash", {"-e", "-c", Replace(script, "$HOME/sorvik", prefix)},
                               {"PATH=" + fs::path(SORVIK_CMAKE_COMMAND).parent_path().string() + ":" +
                                (path != nullptr ? path : "/usr/bin:/bin")},
                               10min);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string& expected = blocks[7].text;
  EXPECT_TRUE(run.out.size() >= expected.size() &&
              run.out.compare(run.out.size() - expected.size(), expected.size(), expected) == 0)
      << run.out;
  for (const char* file :
       {"include/sorvik/SorvikDll.h", "lib/libSorvikDll.so", "lib/libQxToolDll.so", "lib/sorvik/libssl.so",
        "lib/pkgconfig/sorvik.pc", "bin/SorvikWS", "bin/sorvik-status", "bin/sorvik-vmu", "bin/sorvikrec-standin",
        "bin/sorvikvmu-standin", "bin/sorvikvmu-announcer", "bin/nistms-standin"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
}

}  // namespace
}  // namespace sorvik::test
