// sorvik-vmu against sorvikvmu-standin, each in its own process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "VmuStandIn.h"

namespace sorvik::powersupply {
namespace {

// The lines the program printed and its exit code.
struct Output {
  std::vector<std::string> lines;
  // Stays −1 when Wait yields no exit code.
  int exitCode = -1;
};

// Runs the sorvik-vmu binary with args, waits for it to end, then collects its printed lines.
Output RunProgram(const std::vector<std::string>& args) {
  test::ChildProcess program(test::BinPath("sorvik-vmu"), args);
  Output out;
  out.exitCode = program.Wait().value_or(-1);
  out.lines = program.OutputLines();
  return out;
}

TEST(VmuClientProgramTest, OneLinePerCommand) {
  test::VmuStandIn standIn;
  ASSERT_TRUE(standIn.ready());
  const std::string host = "--host=" + standIn.Address();
  // Options come first, then each command with its arguments in one list. Each command prints one
  // line: its name, the status number and name, and any result.
  Output out = RunProgram({host, "--type=1", "connect", "codes", "set", "14", "12.5", "target", "14", "limits", "62",
                           "props", "20", "filament", "1", "status", "disconnect"});
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"connect 4 (QxSuccess)", "codes 4 (QxSuccess) 6,14,20,62,75,89",
                                      "set 4 (QxSuccess)", "target 4 (QxSuccess) 12.5", "limits 4 (QxSuccess) 500 1500",
                                      "props 4 (QxSuccess) 3 Lens 1 (ion guide)", "filament 4 (QxSuccess) 1",
                                      "status 4 (QxSuccess) 91 (Connected, Initialized, Can change ion mode, Ion mode "
                                      "change supported; Current Ionmode: Positive)",
                                      "disconnect 4 (QxSuccess)"}));
  EXPECT_EQ(out.exitCode, 0);

  // A command that fails shows its status and sets the exit code.
  out = RunProgram({host, "--type=1", "connect", "monitor", "999", "set", "14", "nan"});
  // A failing "monitor" does not stop the later "set"; both failures show their status, and the
  // exit code becomes 1.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"connect 4 (QxSuccess)", "monitor 6 (QxOutOfBounds)", "set 5 (QxError)"}));
  EXPECT_EQ(out.exitCode, 1);

  out = RunProgram({host, "--type=1", "set", "14"});
  // A command missing an argument ends with 2, distinct from the 1 of a failed command.
  EXPECT_EQ(out.exitCode, 2);
}

}  // namespace
}  // namespace sorvik::powersupply
