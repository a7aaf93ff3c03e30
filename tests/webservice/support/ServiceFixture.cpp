/*
 * Starts helper programs and the SorvikWS service as child processes and collects their standard
 * output. RunProgram runs a program to its end and kills it when the deadline passes. CurlStatus
 * and MakeSelfSignedPem build on RunProgram. ServiceProcess holds a running service and learns its
 * port from the start-up report line.
 */
#include "ServiceFixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"

namespace sorvik::test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds deadline) {
  RunResult result;
  ChildProcess child(program, args);
  if (!child.Started()) return result;
  // Closing standard input means a program that reads it sees end of input instead of waiting.
  child.CloseInput();
  result.exitCode = child.Wait(deadline);
  if (!result.exitCode) {
    // The kill is followed by a wait that reaps the child. exitCode stays nullopt to mark the
    // timeout.
    child.Kill(SIGKILL);
    child.Wait();
  }
  // Returns at once when the output has ended.
  child.WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  for (const auto& line : child.OutputLines()) result.output += line + "\n";
  return result;
}

std::string CurlStatus(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = RunProgram(FindProgram("curl"), all);
  // The output starts with the three-digit %{http_code}. Empty output, such as when curl could not
  // start, gives "".
  return r.output.empty() ? "" : r.output.substr(0, 3);
}

std::string MakeSelfSignedPem(const std::string& folder) {
  const std::string key = folder + "/key.pem";
  const std::string cert = folder + "/cert.pem";
  const RunResult r = RunProgram(FindProgram("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                          key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"});
  if (r.exitCode != 0) return {};
  const std::string pem = folder + "/server.pem";
  // The key and then the certificate go into one file, and that file's path is returned.
  std::ofstream(pem) << ReadFile(key) << ReadFile(cert);
  return pem;
}

std::string EnterTestFolder() {
  // The folder is named "suite.test", so each test gets its own.
  const std::string folder = TempDir() + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(folder);
  if (chdir(folder.c_str()) != 0) return {};
  return folder;
}

int PortOfReport(const std::string& line) {
  const size_t at = line.find_first_of("0123456789");
  // The number starts at the first digit: "Web service running on ports 8080, 8443" gives 8080. A
  // line with no digit gives 0.
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at);
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : child_(std::make_unique<ChildProcess>(BinPath("SorvikWS"), args, env)) {}

bool ServiceProcess::WaitUntilRunning() {
  const auto line = child_->WaitForLine("Web service running on port", kMustComeWait);
  if (!line) return false;
  port_ = PortOfReport(*line);
  // A parsed port of 0 counts as failure, even though a report line arrived.
  return port_ > 0;
}

std::string ServiceProcess::Url(const std::string& path, bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ServiceProcess::Output() const {
  std::string text;
  for (const auto& line : child_->OutputLines()) text += line + "\n";
  return text;
}

}  // namespace sorvik::test
