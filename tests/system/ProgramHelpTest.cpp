// Every program of the README's table answers --help (and its short form)
// with a usage that names its options and commands, on standard output,
// with exit code 0, and touches no file; a program that needs a command
// and got none prints its usage to standard error and ends with 2.
#include <gtest/gtest.h>

#include <filesystem>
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
  const std::vector<std::string> status = {"Usage: sorvik-status", "--wait MS", "--spectrum N", "start", "stop",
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

    const ProgramRun run = RunIn(folder, program, c.args, {}, std::chrono::seconds(20));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string& usage = c.onStdout ? run.out : run.err;
    EXPECT_EQ(c.onStdout ? run.err : run.out, "");
    for (const std::string& word : c.words) EXPECT_NE(usage.find(word), std::string::npos) << word << "\n" << usage;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{c.program});
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace sorvik::test
