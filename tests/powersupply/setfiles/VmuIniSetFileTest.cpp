/*
 * Tests the VMU set file in three parts: the module table that maps names to codes,
 * SaveVmuIniSetFile writing a values map as an ini file, and LoadVmuIniSetFile sending a file's
 * values to a device through three callbacks. Recorder stands in for the device. It answers which
 * codes are present and keeps every filament and set call as a line of text, so a test can compare
 * the exact order of calls. The save tests compare whole files, including the CRLF line ends and
 * the blank lines between sections. The last two tests make the write fail and check that the old
 * file keeps its bytes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LockedFolder.h"
#include "TestSupport.h"
#include "setfiles/VmuIniSetFile.h"
#include "setfiles/VmuModuleTable.h"

namespace sorvik::powersupply {
namespace {

using test::ReadFile;

// Opens the file in binary mode so "\r\n" reaches the disk unchanged. The stream is a temporary,
// so it is closed and flushed at the end of the statement, before any load reads the file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Builds an entry that carries only a target and is marked valid; the saves in these tests write
// that target as the section's Value.
VmuRcValues Target(double target) {
  VmuRcValues v;
  v.target = target;
  v.setValid = true;
  return v;
}

// What a load did, in order.
struct Recorder {
  // One line per callback that changes the device, in call order: "filament N" or "set CODE
  // VALUE".
  std::vector<std::string> calls;
  // The codes the simulated device has. Code 64 (RF2) is left out so the "a module the device
  // lacks" case is refused.
  std::vector<int32_t> present = {14, 18, 62};

  // The lambdas capture this, so the Recorder must outlive the load that uses the actions.
  VmuIniLoadActions Actions() {
    return {[this](int32_t f) { calls.push_back("filament " + std::to_string(f)); },
            [this](int32_t code) { return std::find(present.begin(), present.end(), code) != present.end(); },
            [this](int32_t code, double value) {
              // The default stream precision prints 1.25 as "1.25" and 0.1 as "0.1", which the
              // expected call lists depend on.
              std::ostringstream text;
              text << "set " << code << " " << value;
              calls.push_back(text.str());
            }};
  }
};

// There are 132 names but only 117 codes, so some codes have several names; for example, C5, L1
// and LENS1 all give 18.
TEST(VmuModuleTableTest, NamesAndCodes) {
  const VmuModuleTable table;
  EXPECT_EQ(table.NameCount(), 132u);
  EXPECT_EQ(table.CodeCount(), 117u);
  // C6 is entered twice, and the later code 19 replaces the earlier 54. That is why
  // NamesOfCode(54) further down is empty.
  EXPECT_EQ(table.CodeOf("C6"), 19) << "the later insertion wins";
  EXPECT_EQ(table.CodeOf("FilamentNo"), VmuModuleTable::kFilamentCode);
  EXPECT_EQ(table.CodeOf("c1"), 0) << "names are case-sensitive";
  EXPECT_EQ(table.CodeOf("Foo"), 0);
  // The names of a code come back sorted by their bytes: C5, L1, LENS1.
  EXPECT_EQ(table.NamesOfCode(18), (std::vector<std::string>{"C5", "L1", "LENS1"}));
  EXPECT_EQ(table.NamesOfCode(14), (std::vector<std::string>{"C1", "L2", "LENS2"}));
  EXPECT_EQ(table.NamesOfCode(19), (std::vector<std::string>{"C6", "EP"}));
  EXPECT_EQ(table.NamesOfCode(54), std::vector<std::string>{}) << "C6 no longer names 54";
  EXPECT_EQ(table.NamesOfCode(99), (std::vector<std::string>{"SP2", "SRC2"}));
  EXPECT_EQ(table.NamesOfCode(300), std::vector<std::string>{});
  // Values for codes 62 and 64 are stored in the file in thousandths, so a target of 1.25 is
  // written as 1250 and read back as 1.25.
  EXPECT_EQ(VmuModuleTable::FileScale(62), 1000.0);
  EXPECT_EQ(VmuModuleTable::FileScale(64), 1000.0);
  EXPECT_EQ(VmuModuleTable::FileScale(61), 1.0);
}

// Module sections follow ascending code: SCINT for 7, then the three names of 18, then RF1 for 62.
// Code 300 has no name and writes nothing. Only the last section has no trailing blank lines.
TEST(VmuIniSetFileTest, SavesEveryNameOfACodeWithCrLfAndTwoBlankLines) {
  const std::string path = test::TempDir() + "/set.ini";
  const VmuRcMap values = {{18, Target(12.5)}, {62, Target(1.25)}, {300, Target(7)}, {7, Target(-2.5)}};
  ASSERT_TRUE(SaveVmuIniSetFile(path, values, 3, 1));
  EXPECT_EQ(ReadFile(path),
            "[File]\r\nVersionMajor = 1\r\nVersionMinor = 1\r\nTimeCode = 1015499266\r\n\r\n\r\n"
            "[VMU]\r\nIonMode = NEGATIVEIONMODE\r\n\r\n\r\n"
            "[FilamentNo]\r\nValue = 1\r\n\r\n\r\n"
            "[SCINT]\r\nValue = -2.5\r\n\r\n\r\n"
            "[C5]\r\nValue = 12.5\r\n\r\n\r\n"
            "[L1]\r\nValue = 12.5\r\n\r\n\r\n"
            "[LENS1]\r\nValue = 12.5\r\n\r\n\r\n"
            "[RF1]\r\nValue = 1250\r\n");
}

// Ion mode 2 and 1 write POSITIVEIONMODE and 3 writes NEGATIVEIONMODE. A filament of -1 or 2
// leaves out the FilamentNo section, while 0 and 1 write it.
TEST(VmuIniSetFileTest, IonModeAndFilamentSections) {
  struct Case {
    const char* what;
    VmuRcMap values;
    int32_t ionMode;
    int32_t filament;
    std::string expectedTail;  // from the [VMU] header to the end
  };
  const Case cases[] = {
      {"positive, filament unknown", {}, 2, -1, "[VMU]\r\nIonMode = POSITIVEIONMODE\r\n"},
      {"undetermined counts as positive",
       {},
       1,
       0,
       "[VMU]\r\nIonMode = POSITIVEIONMODE\r\n\r\n\r\n[FilamentNo]\r\nValue = 0\r\n"},
      {"filament 2 is no filament", {}, 3, 2, "[VMU]\r\nIonMode = NEGATIVEIONMODE\r\n"},
      {"an entry for code 27 overrides the filament in place",
       {{27, Target(0)}, {14, Target(250)}},
       3,
       1,
       "[VMU]\r\nIonMode = NEGATIVEIONMODE\r\n\r\n\r\n[FilamentNo]\r\nValue = 0\r\n\r\n\r\n[C1]\r\nValue = "
       "250\r\n\r\n\r\n"
       "[L2]\r\nValue = 250\r\n\r\n\r\n[LENS2]\r\nValue = 250\r\n"},
  };
  const std::string path = test::TempDir() + "/modes.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SaveVmuIniSetFile(path, c.values, c.ionMode, c.filament));
    const std::string text = ReadFile(path);
    // Only the text from [VMU] on is compared, so the fixed [File] header is checked once, in the
    // test above.
    const size_t vmu = text.find("[VMU]");
    ASSERT_NE(vmu, std::string::npos);
    EXPECT_EQ(text.substr(vmu), c.expectedTail);
  }
}

// Sections are applied in the byte order of their names, C1 < Foo < LENS2, not in file order. Both
// known names give code 14, so the last set is 5. The unknown Foo only logs a line, and the result
// is QxValueAdjusted.
TEST(VmuIniSetFileTest, LoadsSectionsInByteOrderOfTheirNames) {
  const std::string path = test::TempDir() + "/load.ini";
  WriteFile(path, "[LENS2]\r\nValue = 5\r\n[Foo]\r\nValue = 6\r\n[C1]\r\nValue = 7\r\n");
  // Collects the diagnostic lines written while it lives, so they can be compared below.
  test::DebugCapture capture;
  Recorder r;
  EXPECT_EQ(LoadVmuIniSetFile(path, r.Actions()), QxValueAdjusted);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"set 14 7", "set 14 5"}));
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "SorvikDll::QxVmuLoadSetFile: Setting VMU module 14 (C1) to value: 7",
                                 "SorvikDll::QxVmuLoadSetFile: unable to find VMU module code for VMU module Foo. The "
                                 "module will *not* be set to the specified value of 6",
                                 "SorvikDll::QxVmuLoadSetFile: Setting VMU module 14 (LENS2) to value: 5",
                             }));
}

TEST(VmuIniSetFileTest, LoadCases) {
  struct Case {
    const char* what;
    std::string file;
    QxRetVal result;
    std::vector<std::string> calls;
    std::string line;  // a diagnostic line that must be there, if any
  };
  // FilamentNo is applied before any module value, even when it comes later in the file. 1.4
  // becomes filament 1 and 0.5 rounds up to 1. Sections with no usable Value, such as [File] and
  // [VMU], text or an empty value, are skipped without making the result QxValueAdjusted.
  const Case cases[] = {
      {"filament 1.4 at once, before module values",
       "[C5]\nValue=2\n[FilamentNo]\nValue = 1.4\n",
       QxSuccess,
       {"filament 1", "set 18 2"},
       ""},
      {"filament 0.5 rounds up", "[FilamentNo]\nValue = 0.5\n", QxSuccess, {"filament 1"}, ""},
      {"lower-case name is unknown", "[c1]\nValue = 3\n", QxValueAdjusted, {}, "VMU module c1."},
      {"letters, empty text and no Value key are skipped",
       "[File]\nVersionMajor = 1\n[VMU]\nIonMode = NEGATIVEIONMODE\n[C1]\nValue = abc\n[L1]\nValue =\n",
       QxSuccess,
       {},
       ""},
      {"RF1 is read in thousandths", "[RF1]\nValue = 1250\n", QxSuccess, {"set 62 1.25"}, ""},
      {"a module the device lacks",
       "[RF2]\nValue = 1000\n",
       QxValueAdjusted,
       {},
       "SorvikDll::QxVmuLoadSetFile: The VMU module RF2 (module code: 64) is not available in the currently "
       "connected VMU. The module will *not* be set to the specified value of 1"},
  };
  // All cases reuse one path; each case writes its file before loading.
  const std::string path = test::TempDir() + "/cases.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.file);
    test::DebugCapture capture;
    Recorder r;
    EXPECT_EQ(LoadVmuIniSetFile(path, r.Actions()), c.result);
    EXPECT_EQ(r.calls, c.calls);
    if (!c.line.empty()) {
      EXPECT_TRUE(capture.Contains(c.line));
    }
  }
}

// Code 14 is saved under C1, L2 and LENS2, so loading it back sets 14 three times. FilamentNo 0
// comes first, and RF1 1250 loads as 1.25.
TEST(VmuIniSetFileTest, WhatIsSavedLoadsBack) {
  const std::string path = test::TempDir() + "/round.ini";
  ASSERT_TRUE(SaveVmuIniSetFile(path, {{14, Target(0.1)}, {62, Target(1.25)}}, 3, 0));
  Recorder r;
  EXPECT_EQ(LoadVmuIniSetFile(path, r.Actions()), QxSuccess);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"filament 0", "set 14 0.1", "set 14 0.1", "set 14 0.1", "set 62 1.25"}));
  Recorder missing;
  // A file that is missing gives QxError before any callback runs.
  EXPECT_EQ(LoadVmuIniSetFile(test::TempDir() + "/none.ini", missing.Actions()), QxError);
  EXPECT_TRUE(missing.calls.empty());
}

// A write that stops part way (here: the file-size limit) leaves the old
// file as it was, not truncated or half written.
TEST(VmuIniSetFileTest, AFailedWriteLeavesTheOldFile) {
  const std::string path = test::TempDir() + "/keep.ini";
  const std::string old = "[C1]\r\nValue = 42\r\n";
  WriteFile(path, old);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // test process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  // 40 bytes is less than the new file's [File] section alone, so the save must stop part way.
  tiny.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved_ok = SaveVmuIniSetFile(path, {{14, Target(1)}}, 3, 0);
  // The limit is put back before the expectations, so ReadFile and later tests are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ReadFile(path), old);
  // Checks that no entry whose name holds ".tmp-" remains in the temp folder after the failure.
  for (const auto& entry : std::filesystem::directory_iterator(test::TempDir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary file left";
  }
}

TEST(VmuIniSetFileTest, ASaveIntoAReadOnlyFolderFails) {
  const std::string folder = test::TempDir() + "/readonly";
  const std::string old = "[C1]\r\nValue = 42\r\n";
  test::FilesInNewFolder(folder, {{"set.ini", old}});
  const std::string path = folder + "/set.ini";
  bool writable = false;
  bool saved = false;
  {
    // The folder stays locked only inside this block. The destructor gives back mode 0755 before
    // GTEST_SKIP or the read below.
    test::LockedFolder locked(folder);
    ASSERT_TRUE(locked.modeSet());
    // A process that can still write there, for example root without the immutable flag, cannot
    // show the failure, so the save is not attempted.
    writable = locked.writable();
    if (!writable) saved = SaveVmuIniSetFile(path, {{14, Target(1)}}, 3, 0);
  }
  if (writable) GTEST_SKIP() << "this process can write into a read-only folder";
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(path), old);
}

}  // namespace
}  // namespace sorvik::powersupply
