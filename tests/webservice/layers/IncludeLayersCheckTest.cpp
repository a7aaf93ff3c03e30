// The include-layer check of webservice/src, run as the build runs it on a
// tree of one including file each: an include that names a folder above
// its own, or the other folder of its level, fails however its path is
// spelt ("../program/...", "json/../program/..."), and one that points
// down or stays in its folder passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramRun.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;

struct LayerCase {
  std::string file;     // the including file, relative to src/
  std::string include;  // the quoted path it includes
  bool passes;
};

TEST(IncludeLayersCheckTest, AnIncludeCountsByTheFolderItsPathResolvesTo) {
  const LayerCase cases[] = {
      {"server/A.cpp", "program/X.h", false},
      {"server/A.cpp", "../program/X.h", false},
      {"server/A.h", "./../program/X.h", false},
      {"server/A.cpp", "json/../program/X.h", false},
      {"server/A.cpp", "../../src/program/X.h", false},
      {"auth/A.cpp", "../methods/X.h", false},
      {"json/A.cpp", "../replies/X.h", false},
      {"program/A.cpp", "../json/X.h", true},
      {"program/A.cpp", "json/X.h", true},
      {"server/A.cpp", "./B.h", true},
      {"server/A.cpp", "../server/B.h", true},
      {"server/A.cpp", "platform/Debug.h", true},
      {"server/A.cpp", "../../../platform/include/platform/Debug.h", true},
  };
  int k = 0;
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.file + " includes \"" + c.include + "\"");
    const std::string src = TempDir() + "/tree-" + std::to_string(++k) + "/src";
    fs::create_directories(fs::path(src + "/" + c.file).parent_path());
    std::ofstream(src + "/" + c.file) << "#include \"" << c.include << "\"\n";
    const ProgramRun run =
        RunIn(TempDir(), SORVIK_CMAKE_COMMAND,
              {"-DSOURCE_DIR=" + src, "-P", std::string(SORVIK_SOURCE_DIR) + "/webservice/CheckIncludeLayers.cmake"});
    EXPECT_EQ(run.exitCode, c.passes ? 0 : 1) << run.err;
    if (!c.passes) {
      EXPECT_NE(run.err.find(c.file + ": #include \"" + c.include + "\""), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace sorvik::test
