// The library-search exports against the search-program stand-in, which
// the export starts itself from a program folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "TestSupport.h"
#include "platform/ProcessWindow.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The diagnostic expected whenever the profile yields no program folder: a missing file, an unset
// variable, or an empty Path32.
constexpr char kMissingLine[] =
    "QxToolDll::QxNistLibrarySearch: unable to find NIST MS Search Program. Check your installation\n";
// A complete hit line with all nine fields; several tests expect exactly its texts back.
constexpr char kAcetoneLine[] =
    "Hit 1  : <<Acetone>>; <<C3H6O>>; MF: 912; RMF: 930; Prob: 78.5; CAS:67-64-1; Mw: 58; Lib: <<mainlib>>; Id: 1234.";

// Binary mode keeps "\r\n" as written, and trunc replaces whatever an earlier run left behind.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A program folder holding the stand-in as "nistms$.exe", a working
// folder, and a profile naming both.
class NistSearchTest : public ::testing::Test {
 public:
  // Builds a per-test tree under TempDir so tests share no files. Parameterised test names contain
  // '/', which become nested folders. The program is copied in under the name the export starts.
  void SetUp() override {
    root_ = TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    program_ = root_ + "nist/";
    work_ = root_ + "work/";
    profile_ = root_ + "win.ini";
    fs::create_directories(program_);
    fs::create_directories(work_);
    // A rerun finds the file already there, hence overwrite_existing.
    fs::copy_file(BinPath("nistms-standin"), program_ + "nistms$.exe", fs::copy_options::overwrite_existing);
    // owner_all replaces the copied permissions with read, write and execute for the owner, so the
    // copy can be started.
    fs::permissions(program_ + "nistms$.exe", fs::perms::owner_all);
    WriteProfile(program_, work_);
    // The export reads its profile from the file named by SORVIK_WIN_INI.
    setenv("SORVIK_WIN_INI", profile_.c_str(), 1);
    // Environment settings outlive a test within the process, so every switch a previous test or
    // fault case set is cleared here.
    unsetenv("NISTMS_STANDIN_MODE");
    unsetenv("NISTMS_STANDIN_DELAY_MS");
    unsetenv("NISTMS_STANDIN_IGNORE_TERM");
    unsetenv("NISTMS_STANDIN_HOLD");
    unsetenv("SORVIK_NIST_TIMEOUT_MS");
  }

  // Ends stand-ins still running (a hanging one, an interactive one).
  void TearDown() override {
    // The program logs a "pid N" line for every process it starts; every process listed is
    // checked.
    for (const std::string& line : LogLines()) {
      if (line.rfind("pid ", 0) != 0) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(line.substr(4)));
      const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      // A pid whose command line does not start with this test's program folder is left alone, so
      // an unrelated process that reused the number is never killed.
      if (cmdline.rfind(program_, 0) != 0) continue;
      // SIGKILL cannot be ignored, so this also ends the case whose program ignores SIGTERM.
      kill(pid, SIGKILL);
      // The search's reaper collects it; leaving first would hand a zombie
      // to whatever adopts orphans here.
      WaitFor([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(5));
    }
  }

  // The profile has an [NISTMS] section with Path32 and WorkDir32 and CR LF line ends. Both paths
  // end in "/", and the expected file paths below are these folders with the file names appended.
  void WriteProfile(const std::string& program, const std::string& work) {
    WriteFile(profile_, "[NISTMS]\r\nPath32=" + program + "\r\nWorkDir32=" + work + "\r\n");
  }

  // Re-reads the log on each call, so lines written since the last call are included.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(program_ + "nistms-standin.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Lines of the stand-in's log that begin with `prefix`, in order.
  std::vector<std::string> LogLinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : LogLines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

  // The same three sticks as the query-text test. false selects the non-interactive search, which
  // waits for the result.
  QxRetVal SearchPartSticks(int* hits) {
    double mass[] = {41, 43, 58};
    double intensity[] = {100, 999.9, 250};
    return _QxNistLibrarySearch(3, mass, intensity, false, hits);
  }

  // The result lines the stand-in writes in mode "lines".
  void UseResultLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteFile(root_ + "result.txt", text);
    setenv("NISTMS_STANDIN_MODE", "lines", 1);
    setenv("NISTMS_STANDIN_RESULT", (root_ + "result.txt").c_str(), 1);
  }

  // 256 bytes holds every field used here. A zeroed buffer makes an unwritten field read as "".
  // QxValueAdjusted is accepted because a larger buffer than needed also reports it.
  std::string Field(int hit, int field) {
    char text[256] = {};
    int length = sizeof text;
    const QxRetVal status = _QxNistLibraryQueryResult(hit, field, &length, text);
    EXPECT_TRUE(status == QxSuccess || status == QxValueAdjusted) << "hit " << hit << " field " << field;
    return text;
  }

  // Nine fields, numbered 0..8.
  std::vector<std::string> Fields(int hit) {
    std::vector<std::string> fields;
    for (int f = 0; f < 9; ++f) fields.push_back(Field(hit, f));
    return fields;
  }

  // root_ ends in "/", so the other paths are built by appending to it.
  std::string root_;
  std::string program_;
  std::string work_;
  std::string profile_;
};

TEST_F(NistSearchTest, WritesTheQueryAndControlFilesAndStartsTheProgram) {
  int hits = -1;
  DebugCapture capture;
  ASSERT_EQ(SearchPartSticks(&hits), QxSuccess);
  // Byte for byte the text that MspText gives for these sticks.
  EXPECT_EQ(ReadFile(work_ + "QxToolDll.msp"),
            "NAME: QxToolDllQuery\r\nNum Peaks: 3\r\n41 100; \r\n43 999.9; 58 250; \r\n");
  // The control file names the query with OVERWRITE, followed by the window line, which is "0 0"
  // for a non-interactive search.
  EXPECT_EQ(ReadFile(work_ + "QxToolDll.fil"), work_ + "QxToolDll.msp OVERWRITE\r\n0 0\r\n");
  // autoimp.msd sits in the program folder and points to the control file.
  EXPECT_EQ(ReadFile(program_ + "autoimp.msd"), work_ + "QxToolDll.fil\r\n");
  // The non-interactive search passes /par=2; the interactive test below expects plain
  // /instrument.
  EXPECT_EQ(LogLinesStartingWith("args"), std::vector<std::string>{"args /instrument /par=2"});
  // The caller's streams may be pipes that a program left running would
  // hold open.
  EXPECT_EQ(LogLinesStartingWith("stdio"), std::vector<std::string>{"stdio /dev/null /dev/null /dev/null"});
  // The program followed the chain autoimp.msd → control file → query file, in that order.
  EXPECT_EQ(LogLinesStartingWith("read "),
            (std::vector<std::string>{"read " + program_ + "autoimp.msd", "read " + work_ + "QxToolDll.fil",
                                      "read " + work_ + "QxToolDll.msp"}));
  EXPECT_EQ(capture.Count("QxToolDll::QxNistLibrarySearch: starting " + program_ + "nistms$.exe\n"), 1);
}

TEST_F(NistSearchTest, ReturnsTheProgramsHitsBestFirst) {
  int hits = -1;
  DebugCapture capture;
  ASSERT_EQ(SearchPartSticks(&hits), QxSuccess);
  // One hit per "Hit " line; the lines between them are skipped.
  int hitLines = 0;
  int otherLines = 0;
  // SRCRESLT.TXT in the program folder is the program's own result, counted here independently of
  // the export.
  std::istringstream result(ReadFile(program_ + "SRCRESLT.TXT"));
  for (std::string line; std::getline(result, line);) (line.rfind("Hit ", 0) == 0 ? hitLines : otherLines)++;
  EXPECT_GT(hitLines, 1);
  EXPECT_GT(otherLines, 0);
  // One hit per "Hit " line.
  EXPECT_EQ(hits, hitLines);
  const std::vector<std::string> best = Fields(0);
  EXPECT_EQ(best[0], "Acetone");
  EXPECT_EQ(best[1], "C3H6O");
  EXPECT_GT(std::stoi(best[2]), 900);
  EXPECT_EQ(best[5], "67-64-1");
  EXPECT_EQ(best[6], "58");
  EXPECT_EQ(best[7], "mainlib");
  EXPECT_EQ(best[8], "1234");
  // The best hit's MF is at least that of the second hit.
  EXPECT_GE(std::stoi(best[2]), std::stoi(Field(1, 2)));
  // The elapsed line: seconds as a decimal text.
  const std::vector<std::string> lines = capture.Lines();
  const std::string lead = "QxToolDll::QxNistLibrarySearch: non-interactive library search took ";
  int elapsedLines = 0;
  for (const std::string& line : lines) {
    if (line.rfind(lead, 0) != 0) continue;
    ++elapsedLines;
    // There must be room for a number and " s\n" after the lead.
    ASSERT_GE(line.size(), lead.size() + 3);
    EXPECT_EQ(line.substr(line.size() - 3), " s\n");
    double seconds = -1.0;
    // The number after the lead must parse as seconds in 0..60.
    std::istringstream(line.substr(lead.size())) >> seconds;
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 60.0);
  }
  EXPECT_EQ(elapsedLines, 1);
}

// Only kAcetoneLine counts. The indented line does not begin with "Hit ", and "Hits: 1" has a
// colon instead of the blank after "Hit".
TEST_F(NistSearchTest, AHitLineGivesExactlyItsNineFields) {
  UseResultLines({"Unknown: QxToolDllQuery", kAcetoneLine, "  Hit without the blank is not a hit", "Hits: 1"});
  int hits = -1;
  ASSERT_EQ(SearchPartSticks(&hits), QxSuccess);
  ASSERT_EQ(hits, 1);
  EXPECT_EQ(Fields(0),
            (std::vector<std::string>{"Acetone", "C3H6O", "912", "930", "78.5", "67-64-1", "58", "mainlib", "1234"}));
}

// "Acetone" is 7 characters plus a NUL, so 8 is the size asked for. Lengths 0, 7 and -3, and a
// null buffer, leave the buffer alone. Length 20 writes the text but still reports
// QxValueAdjusted. In every case the length is set to 8.
TEST_F(NistSearchTest, QueryResultSizesTheCallersBuffer) {
  UseResultLines({kAcetoneLine});
  int hits = -1;
  ASSERT_EQ(SearchPartSticks(&hits), QxSuccess);
  ASSERT_EQ(hits, 1);

  struct Ask {
    int length;
    bool withBuffer;
    QxRetVal status;
    int lengthAfter;
    bool written;
  };
  for (const Ask& ask : {Ask{0, true, QxValueAdjusted, 8, false}, Ask{7, true, QxValueAdjusted, 8, false},
                         Ask{8, true, QxSuccess, 8, true}, Ask{20, true, QxValueAdjusted, 8, true},
                         Ask{20, false, QxValueAdjusted, 8, false}, Ask{-3, true, QxValueAdjusted, 8, false}}) {
    char text[32];
    // Filling with '#' shows exactly which bytes were written.
    std::memset(text, '#', sizeof text);
    int length = ask.length;
    EXPECT_EQ(_QxNistLibraryQueryResult(0, 0, &length, ask.withBuffer ? text : nullptr), ask.status) << ask.length;
    EXPECT_EQ(length, ask.lengthAfter) << ask.length;
    if (ask.written) {
      EXPECT_STREQ(text, "Acetone") << ask.length;
      // The NUL is at index 7, so index 8 must still hold '#'.
      EXPECT_EQ(text[8], '#') << "only the text and its NUL are written";
    } else {
      EXPECT_EQ(text[0], '#') << ask.length;
    }
  }
  int length = 20;
  char text[20];
  // Field numbers outside 0..8 give QxInvalidParameter, a null length gives QxError, and hit
  // numbers outside 0..hits−1 (1 or −1 here) give QxOutOfBounds.
  EXPECT_EQ(_QxNistLibraryQueryResult(0, 9, &length, text), QxInvalidParameter);
  EXPECT_EQ(_QxNistLibraryQueryResult(0, -1, &length, text), QxInvalidParameter);
  EXPECT_EQ(_QxNistLibraryQueryResult(0, 0, nullptr, text), QxError);
  EXPECT_EQ(_QxNistLibraryQueryResult(hits, 0, &length, text), QxOutOfBounds);
  EXPECT_EQ(_QxNistLibraryQueryResult(-1, 0, &length, text), QxOutOfBounds);
}

TEST_F(NistSearchTest, RefusesUnusableArguments) {
  double mass[] = {41};
  double intensity[] = {100};
  int hits = 0;
  EXPECT_EQ(_QxNistLibrarySearch(0, mass, intensity, false, &hits), QxError);
  EXPECT_EQ(_QxNistLibrarySearch(1, nullptr, intensity, false, &hits), QxError);
  EXPECT_EQ(_QxNistLibrarySearch(1, mass, nullptr, false, &hits), QxError);
  EXPECT_EQ(_QxNistLibrarySearch(1, mass, intensity, false, nullptr), QxError);
  // No log file means the program never ran: the arguments are refused before any start.
  EXPECT_FALSE(fs::exists(program_ + "nistms-standin.log")) << "nothing may be started";
}

// One fault each: how the test spoils the set-up, what the search answers
// (and the hit count, where it answers one), a diagnostic that must appear,
// and what must hold afterwards.
class NistSearchFaultTest;
// One spoiled set-up per case. A hits value of −1 leaves the count unchecked, an empty line skips
// the diagnostic check, and a null check skips the final check.
struct FaultCase {
  const char* label;
  std::function<void(NistSearchFaultTest&)> spoil;
  QxRetVal status;
  int hits;
  std::string line;
  std::function<void(NistSearchFaultTest&)> check;
};

void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.label; }

class NistSearchFaultTest : public NistSearchTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(NistSearchFaultTest, AnswersAndRecovers) {
  const FaultCase& fault = GetParam();
  // spoil runs after SetUp, so it changes the fresh tree and environment just before the search.
  fault.spoil(*this);
  int hits = -1;
  DebugCapture capture;
  const auto start = Clock::now();
  EXPECT_EQ(SearchPartSticks(&hits), fault.status);
  // Every case must answer within 10 s, including the 500 ms time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  if (fault.hits >= 0) {
    EXPECT_EQ(hits, fault.hits);
  }
  if (!fault.line.empty()) {
    EXPECT_TRUE(capture.Contains(fault.line)) << fault.line;
  }
  if (fault.check) fault.check(*this);
}

void SetMode(const char* mode) { setenv("NISTMS_STANDIN_MODE", mode, 1); }

INSTANTIATE_TEST_SUITE_P(
    Faults, NistSearchFaultTest,
    ::testing::Values(
        FaultCase{"NoProfileFile", [](NistSearchFaultTest&) { setenv("SORVIK_WIN_INI", "/nonexistent/win.ini", 1); },
                  QxFileNotFound, -1, kMissingLine, nullptr},
        FaultCase{"ProfileUnset", [](NistSearchFaultTest&) { unsetenv("SORVIK_WIN_INI"); }, QxFileNotFound, -1,
                  kMissingLine, nullptr},
        FaultCase{"EmptyPath32", [](NistSearchFaultTest& fixture) { fixture.WriteProfile("", fixture.work_); },
                  QxFileNotFound, -1, kMissingLine, nullptr},
        FaultCase{"WorkDirTooLong",
                  [](NistSearchFaultTest& fixture) {
                    // The work folder plus 260 'w' exceeds 259 bytes. The check shows autoimp.msd
                    // is never written, so the path is refused before that file is created.
                    fixture.WriteProfile(fixture.program_, fixture.work_ + std::string(260, 'w') + "/");
                  },
                  QxFileNotFound, -1, "longer than 259 bytes",
                  [](NistSearchFaultTest& fixture) { EXPECT_FALSE(fs::exists(fixture.program_ + "autoimp.msd")); }},
        FaultCase{"NeverReady",
                  [](NistSearchFaultTest&) {
                    // In "hang" mode no result ever appears, so with a 500 ms limit the search
                    // must give up, report no hits and name the 500 ms.
                    SetMode("hang");
                    setenv("SORVIK_NIST_TIMEOUT_MS", "500", 1);
                  },
                  QxTimeout, 0, "QxToolDll::QxNistLibrarySearch: NIST MS Search Program gave no result within 500 ms\n",
                  nullptr},
        FaultCase{"NoProgram", [](NistSearchFaultTest& fixture) { fs::remove(fixture.program_ + "nistms$.exe"); },
                  QxError, -1, "QxToolDll::QxNistLibrarySearch: unable to start ", nullptr},
        FaultCase{"ReadyWithoutResult", [](NistSearchFaultTest&) { SetMode("noresult"); }, QxSuccess, 0,
                  "non-interactive library search took ", nullptr},
        FaultCase{"ProgramEndsBeforeTheSearch", [](NistSearchFaultTest&) { SetMode("early"); }, QxSuccess, -1, "",
                  [](NistSearchFaultTest& fixture) { EXPECT_EQ(fixture.Field(0, 0), "Acetone"); }},
        FaultCase{
            "MalformedHitLines",
            [](NistSearchFaultTest& fixture) {
              // All five lines begin with "Hit ", so the count is 5. Each line keeps only the
              // fields read before it breaks off.
              fixture.UseResultLines(
                  {"Hit 1 : <<Acetone>>; <<C3H6O>>; MF: 912", "Hit 2 : <<", "Hit 3 : <<Butane>>; <<C4H10",
                   "Hit 4 :", "Hit 5 : <<X>>; <<Y>>; MF: 1; RMF: 2; Prob: 3; CAS:4; Mw: 5; Lib: <<L"});
            },
            QxSuccess, 5, "",
            [](NistSearchFaultTest& fixture) {
              // "MF: 912" has no closing ";", so MF and everything after it read as unset.
              EXPECT_EQ(fixture.Fields(0),
                        (std::vector<std::string>{"Acetone", "C3H6O", "0", "0", "0", "", "0", "", "0"}));
              // An unclosed "<<" gives an empty name.
              EXPECT_EQ(fixture.Field(1, 0), "");
              // The name is closed but the formula is not, so only the name survives.
              EXPECT_EQ(fixture.Field(2, 0), "Butane");
              EXPECT_EQ(fixture.Field(2, 1), "");
              // The unclosed library leaves the library empty and the Id 0. CAS "4" is kept as
              // text.
              EXPECT_EQ(fixture.Fields(4), (std::vector<std::string>{"X", "Y", "1", "2", "3", "4", "5", "", "0"}));
            }},
        FaultCase{
            "QueryFileIsASymbolicLink",
            [](NistSearchFaultTest& fixture) {
              // The query file path is a symbolic link to a file holding "keep me".
              WriteFile(fixture.root_ + "target.txt", "keep me");
              fs::create_symlink(fixture.root_ + "target.txt", fixture.work_ + "QxToolDll.msp");
            },
            QxSuccess, 0, "",
            [](NistSearchFaultTest& fixture) {
              // The search still succeeds, but the link target keeps its text and the link stays a
              // link. The query is therefore not written through the link.
              EXPECT_EQ(ReadFile(fixture.root_ + "target.txt"), "keep me");
              EXPECT_TRUE(fs::is_symlink(fixture.work_ + "QxToolDll.msp"));
              EXPECT_EQ(ReadFile(fixture.work_ + "QxToolDll.fil"), fixture.work_ + "QxToolDll.msp OVERWRITE\r\n0 0\r\n")
                  << "the other files are still written";
            }}),
    [](const ::testing::TestParamInfo<FaultCase>& testInfo) { return std::string(testInfo.param.label); });

// Even with a 60 s time-out, a missing program gives QxError quickly instead of waiting.
TEST_F(NistSearchTest, NoProgramAnswersAtOnce) {
  fs::remove(program_ + "nistms$.exe");
  setenv("SORVIK_NIST_TIMEOUT_MS", "60000", 1);
  int hits = -1;
  const auto start = Clock::now();
  EXPECT_EQ(SearchPartSticks(&hits), QxError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "no wait for a program that never ran";
}

// Whether process `pid` can still run (it is neither gone nor a zombie).
bool Running(const std::string& pid) {
  // The state letter follows the last ')' and a space; rfind is used because the command name in
  // parentheses may itself contain ')'. A missing process yields no ')' and so counts as not
  // running.
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  // Z marks a zombie and X a dead process; neither can run any more.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A search that timed out while its program (or a process that program
// handed the search to) was still at work; that work would end a little
// later.
struct LateCase {
  const char* label;
  const char* mode;
  bool ignoresSigterm;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.label; }

class NistLateAnswerTest : public NistSearchTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(NistLateAnswerTest, NextSearchNeverTakesTheTimedOutSearchsAnswer) {
  const LateCase& c = GetParam();
  // An empty mode selects the program's default behaviour. "early" is the case where the program
  // hands the search to its own child.
  setenv("NISTMS_STANDIN_MODE", c.mode, 1);
  // The program holds its answer until the test releases it, so the search
  // times out with the program at work whatever the machine's load.
  const std::string release = root_ + "release";
  // The program waits at its hold until the release file exists.
  setenv("NISTMS_STANDIN_HOLD", release.c_str(), 1);
  // The IgnoresSigterm case sets a switch that makes the program ignore SIGTERM.
  if (c.ignoresSigterm) setenv("NISTMS_STANDIN_IGNORE_TERM", "1", 1);
  double mass41[] = {41};
  double intensity[] = {999};
  int hits = -1;
  // The time-out must come after the program reached its hold; a starved
  // machine can take seconds to start it, so a search whose program was
  // ended before that is tried again with twice the time-out.
  size_t seen = 0;
  bool held = false;
  // Tries 2, 4, 8, 16 and 32 s at most, stopping once "held" appears.
  for (int timeoutMs = 2000; !held && timeoutMs <= 32000; timeoutMs *= 2) {
    setenv("SORVIK_NIST_TIMEOUT_MS", std::to_string(timeoutMs).c_str(), 1);
    // Each try must time out with no hits.
    ASSERT_EQ(_QxNistLibrarySearch(1, mass41, intensity, false, &hits), QxTimeout);
    EXPECT_EQ(hits, 0);
    // Ended and reaped before the search returned: nothing of it can write.
    for (const std::string& pid : LogLinesStartingWith("pid ")) EXPECT_FALSE(Running(pid.substr(4))) << pid;
    const std::vector<std::string> lines = LogLines();
    // Only lines added since the previous try are searched, so a "held" from an earlier try does
    // not count. min guards against a log shorter than before.
    held = std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, lines.size())), lines.end(),
                     "held") != lines.end();
    seen = lines.size();
  }
  // Five tries all ended before the hold was reached.
  ASSERT_TRUE(held) << "the program never reached its hold before the time-out";
  // A program of that search still alive would answer now.
  WriteFile(release, "");

  // The next search outlasts the time such an answer would take.
  unsetenv("NISTMS_STANDIN_MODE");
  // The second search runs with a 3 s delay and a 60 s limit. A surviving program from the first
  // search, now released, would have time to write its mass-41 answer first.
  unsetenv("NISTMS_STANDIN_HOLD");
  unsetenv("NISTMS_STANDIN_IGNORE_TERM");
  setenv("NISTMS_STANDIN_DELAY_MS", "3000", 1);
  setenv("SORVIK_NIST_TIMEOUT_MS", "60000", 1);
  double mass99[] = {99};
  ASSERT_EQ(_QxNistLibrarySearch(1, mass99, intensity, false, &hits), QxSuccess);
  // Mass 99 matches nothing in the stand-in's library; 41 would give Butane.
  EXPECT_EQ(hits, 0);
  // Only one result write is logged in all, and it belongs to the second search.
  EXPECT_EQ(LogLinesStartingWith("wrote SRCRESLT.TXT").size(), 1u) << "only the second program answered";
}

// Covers a program that ends on SIGTERM, one that ignores it, and one that handed the search to a
// child.
INSTANTIATE_TEST_SUITE_P(Programs, NistLateAnswerTest,
                         ::testing::Values(LateCase{"EndsOnSigterm", "", false}, LateCase{"IgnoresSigterm", "", true},
                                           LateCase{"HandedToItsOwnChild", "early", false}),
                         [](const ::testing::TestParamInfo<LateCase>& testInfo) {
                           return std::string(testInfo.param.label);
                         });

struct InteractiveCase {
  const char* label;
  bool givesWindow;
  int window;
  uint32_t hookWindow;  // 0: no hook
  // The expected second line of the control file.
  std::string secondLine;
};

void PrintTo(const InteractiveCase& c, std::ostream* os) { *os << c.label; }

class NistInteractiveTest : public NistSearchTest, public ::testing::WithParamInterface<InteractiveCase> {};

TEST_P(NistInteractiveTest, StartsWithoutWaitingAndKeepsTheHits) {
  const InteractiveCase& c = GetParam();
  // A non-interactive search runs first; its hit must stay readable after the interactive call.
  UseResultLines({kAcetoneLine});
  int hits = -1;
  ASSERT_EQ(SearchPartSticks(&hits), QxSuccess);
  ASSERT_EQ(hits, 1);

  // A program that never finishes: the interactive search must not wait.
  setenv("NISTMS_STANDIN_MODE", "hang", 1);
  // The hook is installed only when the case gives a nonzero hook value.
  if (c.hookWindow != 0) platform::SetTopLevelWindowHook([&] { return c.hookWindow; });
  int window = c.window;
  double mass[] = {58};
  double intensity[] = {1};
  EXPECT_EQ(_QxNistLibrarySearch(1, mass, intensity, true, c.givesWindow ? &window : nullptr), QxSuccess);
  // The hook is cleared so later tests do not see it.
  platform::SetTopLevelWindowHook(nullptr);
  // The window line splits the value into its high and low 16 bits: 0x12345678 gives 4660 22136,
  // and -2 (0xFFFFFFFE) gives 65535 65534. A given window wins over the hook (GivenWindow ignores
  // 0xFFFF0001). Without a window the hook's 0xABCD0001 gives 43981 1, and with neither the line
  // is 0 0.
  EXPECT_EQ(ReadFile(work_ + "QxToolDll.fil"), work_ + "QxToolDll.msp OVERWRITE\r\n" + c.secondLine + "\r\n");
  // The interactive query ends with an extra empty line, unlike the non-interactive one.
  EXPECT_EQ(ReadFile(work_ + "QxToolDll.msp"), "NAME: QxToolDllQuery\r\nNum Peaks: 1\r\n58 1; \r\n\r\n");
  EXPECT_EQ(window, c.window) << "the caller's window is only read";
  // The earlier search's hit is still answered after the interactive call.
  EXPECT_EQ(Field(0, 0), "Acetone");
  // Both searches log a line starting "args /instrument"; the second is the interactive one, with
  // no /par.
  EXPECT_TRUE(WaitFor([&] { return LogLinesStartingWith("args /instrument").size() == 2; }));
  EXPECT_EQ(LogLinesStartingWith("args").back(), "args /instrument");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NistInteractiveTest,
    ::testing::Values(InteractiveCase{"GivenWindow", true, 0x12345678, 0xFFFF0001u, "4660 22136"},
                      InteractiveCase{"NegativeWindow", true, -2, 0, "65535 65534"},
                      InteractiveCase{"ProcessWindowFromTheHook", false, 0, 0xABCD0001u, "43981 1"},
                      InteractiveCase{"NoWindowHere", false, 0, 0, "0 0"}),
    [](const ::testing::TestParamInfo<InteractiveCase>& testInfo) { return std::string(testInfo.param.label); });

TEST_F(NistSearchTest, StartedProgramsAreReaped) {
  double mass[] = {58};
  double intensity[] = {1};
  EXPECT_EQ(_QxNistLibrarySearch(1, mass, intensity, true, nullptr), QxSuccess);
  // The interactive stand-in finishes its search and ends by itself.
  ASSERT_TRUE(WaitFor([&] { return !LogLinesStartingWith("wrote SRCREADY.TXT").empty(); }));
  const std::vector<std::string> pids = LogLinesStartingWith("pid ");
  // Only the one program was started, so its pid is the one to watch.
  ASSERT_EQ(pids.size(), 1u);
  const std::string proc = "/proc/" + pids[0].substr(4);
  // A zombie keeps its /proc entry until its parent collects it.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(proc); })) << "the ended program was never reaped";
}

}  // namespace
}  // namespace sorvik::test
