// The login variant's stand-in (sorvikvmu-standin --variant=login) in its
// own process, with the credential the client tests log in with.
#ifndef SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_STAND_IN_H_
#define SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_STAND_IN_H_

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VmuStandIn.h"
#include "login/CVmu2O.h"

namespace sorvik::powersupply {

inline constexpr const char* kTestPassword = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kLoginPath = "/fcgi-bin/VMUClient.fcgi";

// Points SorvikDll's settings (SORVIKDLL_CONFIG) at a new file of the test's
// folder, readable by its owner alone, that gives the login variant
// kTestPassword for 127.0.0.1 only (the user name left at its default).
// REQUIRES: nothing in this process has read the settings yet; they are read
// once per process.
inline void WriteLoginSettings() {
  const std::string path = test::TempDir() + "/sorvikdll.ini";
  std::ofstream(path) << "[Vmu2O]\nPassword=" << kTestPassword << "\nHosts=127.0.0.1\n";
  chmod(path.c_str(), 0600);
  setenv("SORVIKDLL_CONFIG", path.c_str(), 1);
}

class Vmu2OStandIn {
 public:
  Vmu2OStandIn() : standIn_({"--variant=login", "--password-file=" + PasswordFile()}) {}

  bool ready() const { return standIn_.ready(); }
  test::VmuStandIn& device() { return standIn_; }
  std::string Address() const { return standIn_.Address(); }

  // A client of this device, allowed to send the credential to 127.0.0.1.
  std::unique_ptr<CVmu2O> Connect(const std::string& password = kTestPassword) {
    return std::make_unique<CVmu2O>(Address(), "user", password, std::vector<std::string>{"127.0.0.1"});
  }

  // The queries the device received after the first `from`, each as
  // "<query>" (the path left out; the device shows secrets as "***").
  std::vector<std::string> Queries(size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& line : standIn_.LogSince(from)) {
      const std::string prefix = std::string(kLoginPath) + "?";
      out.push_back(line.text.rfind(prefix, 0) == 0 ? line.text.substr(prefix.size()) : line.text);
    }
    return out;
  }
  size_t LogSize() { return standIn_.Log().size(); }

  // "session <id> open|closed" for every session the device issued.
  std::vector<std::string> SessionLines() {
    std::vector<std::string> lines;
    for (const std::string& line : standIn_.Listing("sessions").value_or(std::vector<std::string>{})) {
      if (line.rfind("session ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> SessionIds() {
    std::vector<std::string> ids;
    for (const std::string& line : SessionLines()) ids.push_back(line.substr(8, line.find(' ', 8) - 8));
    return ids;
  }

 private:
  static std::string PasswordFile() {
    const std::string path = test::TempDir() + "/vmu2o-password";
    std::ofstream(path) << kTestPassword << "\n";
    return path;
  }

  test::VmuStandIn standIn_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_STAND_IN_H_
