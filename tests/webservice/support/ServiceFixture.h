// Running SorvikWS and the command-line clients (curl, openssl) as
// processes of their own, for the start-up tests.
#ifndef SORVIK_TESTS_WEBSERVICE_STARTUP_SERVICE_FIXTURE_H_
#define SORVIK_TESTS_WEBSERVICE_STARTUP_SERVICE_FIXTURE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace sorvik::test {

struct RunResult {
  std::optional<int> exitCode;  // nullopt when it did not end in time (it is killed)
  std::string output;           // standard output, lines joined with "\n"
};

// Runs `program` (an absolute path) to its end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The HTTP status curl reports for a GET with `args` added ("000" when no
// response came).
std::string CurlStatus(const std::vector<std::string>& args);

// Writes a fresh self-signed key and certificate for localhost into one PEM
// file in `folder`; returns its path.
std::string MakeSelfSignedPem(const std::string& folder);

// Makes a new folder for the running test under TempDir() and makes it the
// working folder; returns its path.
std::string EnterTestFolder();

// SorvikWS with pipes on its standard input and output, started in the
// test's working folder.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

  // Waits for the port report; stores the first port. False when the
  // program did not report one in time.
  bool WaitUntilRunning();
  int port() const { return port_; }
  std::string Url(const std::string& path, bool tls = false) const;
  ChildProcess& child() { return *child_; }
  // Everything printed so far, lines joined with "\n".
  std::string Output() const;

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// The first port number of a "Web service running on port(s) ..." line.
int PortOfReport(const std::string& line);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_STARTUP_SERVICE_FIXTURE_H_
