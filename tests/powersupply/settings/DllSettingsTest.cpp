/*
 * Tests ReadDllSettings, which reads CaFile from the [Vmu] section, trims the blanks around the
 * value and leaves an empty default when the key, the section or the ini form is missing. A
 * missing file and an empty path give defaults with no diagnostic line. A path that cannot be read
 * gives exactly one line naming it. TheDllSettings reads the file named by SORVIKDLL_CONFIG once
 * and keeps that result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "settings/DllSettings.h"

namespace sorvik::powersupply {
namespace {

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = test::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(DllSettingsTest, ReadsKnownKeysAndDefaultsTheRest) {
  struct Case {
    const char* what;
    const char* text;
    const char* caFile;
  };
  const Case cases[] = {
      {"key present", "[Vmu]\nCaFile=/etc/sorvik/ca.pem\n", "/etc/sorvik/ca.pem"},
      {"blanks around", "[Vmu]\n  CaFile =  /a b/ca.pem  \n", "/a b/ca.pem"},
      {"other section", "[Other]\nCaFile=/x.pem\n", ""},
      {"empty file", "", ""},
      {"no ini at all", "just some text\n", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    test::DebugCapture capture;
    // Each case gets its own file name, s0.ini to s4.ini, from the counter.
    const DllSettings s = ReadDllSettings(WriteFile("s" + std::to_string(n++) + ".ini", c.text));
    EXPECT_EQ(s.vmuCaFile, c.caFile) << c.what;
    EXPECT_TRUE(capture.Lines().empty()) << c.what;
  }
}

TEST(DllSettingsTest, MissingFileGivesDefaultsSilently) {
  test::DebugCapture capture;
  EXPECT_EQ(ReadDllSettings(test::TempDir() + "/none.ini").vmuCaFile, "");
  EXPECT_EQ(ReadDllSettings("").vmuCaFile, "");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(DllSettingsTest, UnreadableFileGivesOneLineWithoutValues) {
  // A directory exists but cannot be read as a file, which gives the one "could not be read" line.
  const std::string folder = test::TempDir() + "/folder.ini";
  std::filesystem::create_directory(folder);
  test::DebugCapture capture;
  EXPECT_EQ(ReadDllSettings(folder).vmuCaFile, "");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"SorvikDll: settings file " + folder + " could not be read\n"});
}

TEST(DllSettingsTest, ProcessSettingsAreReadOnceFromTheVariable) {
  const std::string path = WriteFile("once.ini", "[Vmu]\nCaFile=/first.pem\n");
  setenv("SORVIKDLL_CONFIG", path.c_str(), 1);
  EXPECT_EQ(TheDllSettings().vmuCaFile, "/first.pem");
  // The file is rewritten with another value, but the second call still gives /first.pem. The
  // first expectation holds only if nothing earlier in this process has called TheDllSettings.
  WriteFile("once.ini", "[Vmu]\nCaFile=/second.pem\n");
  EXPECT_EQ(TheDllSettings().vmuCaFile, "/first.pem");
}

}  // namespace
}  // namespace sorvik::powersupply
