// Every option that takes a value, of every program of the README's table:
// given without it (or, where an empty value means nothing, with an empty
// one) the program names the option as missing its value and ends with 2
// before it does anything; given as --opt=value (and as "--opt value"
// where the program takes that form) it is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TestCertificates.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

// One run of one program and what it must print: `said` is looked for in standard error when
// `exitCode` is 2 and in standard output otherwise, as Check does.
struct OptionCase {
  std::string program;
  std::vector<std::string> args;
  int exitCode;
  std::string said;  // a text of its standard error (exit code 2) or output
};

// The text a program gives for `option` without its value.
std::string Missing(const std::string& option) { return "option " + option + " needs a value"; }

// Options are tried bare; where the program also reads "--opt=" it is tried with an empty value,
// and sorvik-status is tried after its "start" command too, so the check holds wherever the option
// stands.
std::vector<OptionCase> MissingValueCases() {
  std::vector<OptionCase> cases;
  for (const char* o : {"-p", "-d", "-u", "-s", "-a", "-w", "-S"}) cases.push_back({"SorvikWS", {o}, 2, Missing(o)});
  for (const char* o : {"--wait", "--spectrum"}) {
    cases.push_back({"sorvik-status", {o}, 2, Missing(o)});
    cases.push_back({"sorvik-status", {std::string(o) + "="}, 2, Missing(o)});
    cases.push_back({"sorvik-status", {"start", o}, 2, Missing(o)});
  }
  // The "connect" command is given because sorvik-vmu without a command also ends with 2 and
  // prints its usage; with it, only the option can be at fault.
  for (const char* o : {"--host", "--type"}) cases.push_back({"sorvik-vmu", {o, "connect"}, 2, Missing(o)});
  // Only --type is tried empty here, because ValueCases expects "--host=" to be taken.
  cases.push_back({"sorvik-vmu", {"--type=", "connect"}, 2, Missing("--type")});
  // "--p[0]" is an indexed name; Missing gives "option --p[0] needs a value" for it.
  for (const char* o : {"--NbrSamples", "--NbrSegments", "--NbrBufs", "--NbrWrites", "--NbrPeaks", "--ProcessingLevel",
                        "--SecondTof", "--DaqMode", "--RecalibFreq", "--rate", "--NbrWaveforms", "--p[0]"}) {
    cases.push_back({"sorvikrec-standin", {o}, 2, Missing(o)});
  }
  // Of these options only --rate is tried with an empty value.
  cases.push_back({"sorvikrec-standin", {"--rate="}, 2, Missing("--rate")});
  // Each of these is tried both bare and with an empty "=".
  for (const char* o : {"--port", "--config-dir", "--cert", "--key", "--password-file", "--user", "--variant"}) {
    cases.push_back({"sorvikvmu-standin", {o}, 2, Missing(o)});
    cases.push_back({"sorvikvmu-standin", {std::string(o) + "="}, 2, Missing(o)});
  }
  // The announcer's options are tried bare only.
  for (const char* o : {"--name", "--ip", "--port", "--interval-ms", "--to"}) {
    cases.push_back({"sorvikvmu-announcer", {o}, 2, Missing(o)});
  }
  // What is no option of the program stays unknown.
  cases.push_back({"sorvik-status", {"--verbose"}, 2, "unknown option \"--verbose\""});
  // sorvik-status quotes the unknown option while the other two do not, so the expected texts
  // differ.
  cases.push_back({"sorvik-vmu", {"--verbose", "connect"}, 2, "unknown option --verbose"});
  cases.push_back({"sorvikrec-standin", {"--verbose"}, 2, "unknown option --verbose"});
  return cases;
}

std::vector<OptionCase> ValueCases() {
  const std::string folder = TempDir();
  std::ofstream(folder + "/password") << "0123456789abcdef0123456789abcdef\n";
  const TestCertificate certificate = MakeTestCertificate("options");
  const std::string noRecorder = "Recorder running: no";
  std::vector<OptionCase> cases = {
      {"sorvik-status", {"--wait=200"}, 1, noRecorder},
      {"sorvik-status", {"--wait", "200"}, 1, noRecorder},
      {"sorvik-status", {"--spectrum=3", "--wait=0"}, 1, noRecorder},
      {"sorvik-status", {"--spectrum", "3"}, 1, noRecorder},
      {"sorvik-vmu", {"--host=127.0.0.1:1", "--type=1", "status"}, 1, "status 5 (QxError)"},
      {"sorvik-vmu", {"--host=", "--type=0", "status"}, 1, "status 5 (QxError)"},
      {"sorvikrec-standin",
       {"--NbrSamples=100", "--NbrSegments=2", "--NbrBufs=3", "--NbrWrites=2", "--NbrPeaks=2", "--ProcessingLevel=4",
        "--SecondTof=1", "--DaqMode=0", "--RecalibFreq=0", "--rate=0", "--NbrWaveforms=4", "--p[0]=1200"},
       0,
       "ok ready"},
      {"sorvikvmu-standin", {"--port=0", "--config-dir=" + folder}, 0, "ok ready port="},
      {"sorvikvmu-standin",
       {"--variant=login", "--password-file=" + folder + "/password", "--user=someone", "--port=0"},
       0,
       "ok ready port="},
      {"sorvikvmu-standin", {"--variant=msgbus"}, 0, "ok ready bus="},
      {"sorvikvmu-announcer",
       {"--name=DEV-1", "--ip=127.0.0.1", "--port=9", "--interval-ms=1000", "--to=127.0.0.1"},
       0,
       "ok ready"},
  };
  // An empty certificate path leaves out the HTTPS case instead of failing the test.
  if (!certificate.certFile.empty()) {
    cases.push_back({"sorvikvmu-standin",
                     {"--https", "--cert=" + certificate.certFile, "--key=" + certificate.keyFile, "--port=0"},
                     0,
                     "ok ready port="});
  }
  return cases;
}

// The label puts the program and its arguments in each failure message. A run still going at the
// 20-second deadline is killed and has no exit code, so the EXPECT_EQ fails for it.
void Check(const OptionCase& c) {
  std::string label = c.program;
  for (const std::string& a : c.args) label += " " + a;
  SCOPED_TRACE(label);
  const ProgramRun run = RunIn(TempDir(), BinPath(c.program), c.args, {}, std::chrono::seconds(20));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  // The text is looked for in only one stream, so a message sent to the other one fails the case.
  const std::string& said = c.exitCode == 2 ? run.err : run.out;
  EXPECT_NE(said.find(c.said), std::string::npos) << "out:\n" << run.out << "err:\n" << run.err;
}

TEST(ProgramOptionsTest, AnOptionWithoutItsValueIsNamedAsMissingItsValue) {
  for (const OptionCase& c : MissingValueCases()) Check(c);
}

TEST(ProgramOptionsTest, EveryValueOptionIsTakenInTheEqualsForm) {
  for (const OptionCase& c : ValueCases()) Check(c);
}

}  // namespace
}  // namespace sorvik::test
