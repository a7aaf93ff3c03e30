// Every program of the README's table answers --help (and its short form)
// with a usage that names its options and commands, on standard output,
// with exit code 0, and touches no file; a program that needs a command
// and got none prints its usage to standard error and ends with 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;

struct HelpCase {
  std::string program;
  std::vector<std::string> args;
  int exitCode;
  bool onStdout;                   // the usage goes to standard output (else standard error)
  std::vector<std::string> words;  // each must be in the usage
};

const std::vector<std::string> kVmuCommands = {"connect",
                                               "disconnect",
                                               "status",
                                               "codes",
                                               "monitor C",
                                               "target C",
                                               "lastset C",
                                               "set C V",
                                               "limits C",
                                               "props C",
                                               "filament [F]",
                                               "init",
                                               "setall",
                                               "shutdown",
                                               "ionmodeshutdown",
                                               "ionmode M",
                                               "nmt C",
                                               "nmtcmd C CMD",
                                               "pdo COBID HEXBYTES",
                                               "save FILE",
                                               "save-rc FILE",
                                               "load FILE",
                                               "wait MS"};

std::vector<HelpCase> Cases() {
  const std::vector<std::string> service = {"Usage: SorvikWS",
                                            "-noConsole",
                                            "the shutdown URL, SIGINT or SIGTERM end",
                                            "-p<ports>",
                                            "-w<n>",
                                            "Escape",
                                            "F1",
                                            "F8",
                                            "F12"};
  const std::vector<std::string> status = {"Usage: sorvik-status", "--wait=MS", "--spectrum=N", "start", "stop",
                                           "Exit status"};
  std::vector<std::string> vmu = {"Usage: sorvik-vmu", "--host=H", "--type=N", "Exit status"};
  vmu.insert(vmu.end(), kVmuCommands.begin(), kVmuCommands.end());
  const std::vector<std::string> recorder = {
      "usage: sorvikrec-standin", "--NbrSamples=N", "--clean",          "--start", "publish [N]",
      "noreset <event>",          "crash [hold]",   "userdata sources", "help",    "quit"};
  const std::vector<std::string> device = {"usage: sorvikvmu-standin", "--port=N",          "--variant=login",
                                           "--variant=msgbus",         "set <sdo> <value>", "polarity pos|neg",
                                           "hello <ms>|never",         "delay <path> <ms>", "quit"};
  const std::vector<std::string> announcer = {"usage: sorvikvmu-announcer",
                                              "--name=NAME",
                                              "--to=ADDR",
                                              "announce <name> <ip>",
                                              "raw <text>",
                                              "pause",
                                              "resume",
                                              "quit"};
  const std::vector<std::string> search = {"Usage: nistms-standin", "nistms$.exe", "NISTMS_STANDIN_MODE=hang",
                                           "NISTMS_STANDIN_DELAY_MS=N"};
  return {
      {"SorvikWS", {"--help"}, 0, true, service},
      {"SorvikWS", {"-?"}, 0, true, service},
      {"SorvikWS", {"-h"}, 0, true, service},
      {"sorvik-status", {"--help"}, 0, true, status},
      {"sorvik-status", {"-h"}, 0, true, status},
      {"sorvik-vmu", {"--help"}, 0, true, vmu},
      {"sorvik-vmu", {"-h"}, 0, true, vmu},
      {"sorvik-vmu", {"--host=127.0.0.1:1", "connect", "--help"}, 0, true, vmu},
      {"sorvik-vmu", {}, 2, false, vmu},
      {"sorvik-vmu", {"--type=1"}, 2, false, vmu},
      {"sorvikrec-standin", {"--help"}, 0, true, recorder},
      {"sorvikrec-standin", {"-h"}, 0, true, recorder},
      {"sorvikvmu-standin", {"--help"}, 0, true, device},
      {"sorvikvmu-standin", {"-h"}, 0, true, device},
      {"sorvikvmu-announcer", {"--help"}, 0, true, announcer},
      {"sorvikvmu-announcer", {"-h"}, 0, true, announcer},
      {"nistms-standin", {"--help"}, 0, true, search},
      {"nistms-standin", {"-h"}, 0, true, search},
      {"nistms-standin", {}, 2, false, search},
  };
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(ProgramHelpTest, EveryProgramAnswersHelpWithItsUsage) {
  int k = 0;
  for (const HelpCase& c : Cases()) {
    std::string label = c.program;
    for (const auto& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    // A copy in an empty folder of its own, which is also the working
    // folder: whatever the program writes beside itself or in the working
    // folder shows.
    const std::string folder = TempDir() + "/help-" + std::to_string(++k);
    fs::create_directories(folder);
    const std::string program = folder + "/" + c.program;
    fs::copy_file(BinPath(c.program), program);

    const ProgramRun run = RunIn(folder, program, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string& usage = c.onStdout ? run.out : run.err;
    EXPECT_EQ(c.onStdout ? run.err : run.out, "");
    for (const std::string& word : c.words) EXPECT_NE(usage.find(word), std::string::npos) << word << "\n" << usage;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{c.program});
    fs::remove_all(folder);
  }
}

// The scripts of the README (scripts/ and bench/) answer -h and --help
// with the comment at their top and do nothing else: no install, no build,
// no run, no file.
TEST(ProgramHelpTest, ScriptsAnswerHelpAndDoNothing) {
  const std::pair<std::string, std::string> scripts[] = {
      {"scripts/build.sh", "Configures and builds one tree"},
      {"scripts/demo.sh", "Settings: DEMO_PORT"},
      {"scripts/fuzz.sh", "Builds the fuzz targets"},
      {"scripts/install-deps.sh", "Installs the Debian packages"},
      {"scripts/test.sh", "builds the normal and the sanitizer trees"},
      {"bench/reply_bytes.sh", "Fingerprints of the API's spectrum replies"},
      {"bench/web_load.sh", "Load run of SorvikWS's JSON API"},
      {"bench/web_poll.sh", "The polled replies of web_spectra_bench"},
  };
  int k = 0;
  for (const auto& [script, words] : scripts) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(script + " " + flag);
      // A copy alone in a tree of its own: whatever it would build or run
      // beside it is missing or shows.
      const std::string tree = TempDir() + "/script-help-" + std::to_string(++k);
      const fs::path relative(script);
      fs::create_directories(tree / relative.parent_path());
      const std::string copy = tree + "/" + script;
      fs::copy_file(std::string(SORVIK_SOURCE_DIR) + "/" + script, copy);
      const ProgramRun run = RunIn(tree, "/bin/bash", {copy, flag});
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_NE(run.out.find(words), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("set -e"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(FolderEntries(tree), std::vector<std::string>{relative.parent_path().string()});
      EXPECT_EQ(FolderEntries(tree + "/" + relative.parent_path().string()),
                std::vector<std::string>{relative.filename().string()});
      fs::remove_all(tree);
    }
  }
}

// The name each backticked item in the first cell of the table rows of
// README section `title` begins with (an option up to its "=", a command's
// first word), in order.
std::vector<std::string> ReadmeTableNames(const std::string& title) {
  const std::string readme = ReadFile(std::string(SORVIK_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream lines(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string cell = line.substr(1, line.find(" |", 1) - 1);
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
      const size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) break;
      const std::string item = cell.substr(open + 1, close - open - 1);
      names.push_back(item.substr(0, item.find_first_of(" =[")));
      open = close;
    }
  }
  return names;
}

// Each stand-in's help names every option, command and knob that its
// README section lists, so the two cannot drift apart.
TEST(ProgramHelpTest, StandInsHelpNamesWhatTheirReadmeSectionLists) {
  const std::pair<std::string, std::string> sections[] = {
      {"sorvikrec-standin", "The recorder stand-in (`sorvikrec-standin`)"},
      {"sorvikvmu-standin", "The power-supply stand-in (`sorvikvmu-standin`)"},
      {"sorvikvmu-announcer", "The announcing power-supply stand-in (`sorvikvmu-announcer`)"},
      {"nistms-standin", "The library-search stand-in (`nistms-standin`)"},
  };
  for (const auto& [program, title] : sections) {
    const std::vector<std::string> names = ReadmeTableNames(title);
    EXPECT_GE(names.size(), 3u) << title;
    const ProgramRun run = RunIn(TempDir(), BinPath(program), {"--help"}, {}, std::chrono::seconds(20));
    ASSERT_EQ(run.exitCode, 0) << program;
    for (const std::string& name : names) {
      EXPECT_NE(run.out.find(name), std::string::npos) << program << " --help lacks " << name << "\n" << run.out;
    }
  }
}

// The command-line clients name the diagnostics switch in their help, and
// sorvik-status names the namespace it looked in.
TEST(ProgramHelpTest, ClientsNameTheDiagnosticsAndTheNamespace) {
  for (const char* program : {"sorvik-status", "sorvik-vmu"}) {
    const ProgramRun run = RunIn(TempDir(), BinPath(program), {"--help"}, {}, std::chrono::seconds(20));
    EXPECT_NE(run.out.find("SORVIK_DEBUG_LOG=-"), std::string::npos) << program << "\n" << run.out;
  }
  // This test's namespace, where no recorder runs.
  const ProgramRun status = RunIn(TempDir(), BinPath("sorvik-status"), {}, {}, std::chrono::seconds(20));
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, "Recorder running: no\nNamespace: " + TestNamespace() + " (SORVIK_NAMESPACE)\n");
}

}  // namespace
}  // namespace sorvik::test
