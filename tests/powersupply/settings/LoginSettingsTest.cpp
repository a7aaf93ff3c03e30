// The login variant's credential in SorvikDll's settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "settings/DllSettings.h"

namespace sorvik::powersupply {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The well-formed password: 32 lower-case hexadecimal characters.
constexpr const char* kPassword = "0123456789abcdef0123456789abcdef";

// The static counter gives every call a new file. chmod runs after the write so each case can set
// the permission bits; the default 0600 lets only the owner read.
std::string WriteFile(const std::string& text, mode_t mode = 0600) {
  static int n = 0;
  const std::string path = test::TempDir() + "/login" + std::to_string(n++) + ".ini";
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

TEST(LoginSettingsTest, ReadsUserPasswordAndHosts) {
  test::DebugCapture capture;
  // Hosts is split at commas with the blanks trimmed, and the empty entry between ",," is dropped,
  // which leaves three hosts.
  const DllSettings s = ReadDllSettings(WriteFile(std::string("[Vmu2O]\nUser=operator\nPassword=") + kPassword +
                                                  "\nHosts=10.0.0.7, vmu2o.lab,,x:8080\n"));
  EXPECT_EQ(s.vmu2OUser, "operator");
  EXPECT_EQ(s.vmu2OPassword, kPassword);
  EXPECT_THAT(s.vmu2OHosts, ElementsAre("10.0.0.7", "vmu2o.lab", "x:8080"));
  EXPECT_THAT(capture.Lines(), IsEmpty());

  // An empty User falls back to "user". No Password and no Hosts give "" and an empty list, with
  // no warning.
  const DllSettings defaults = ReadDllSettings(WriteFile("[Vmu2O]\nUser=\n"));
  EXPECT_EQ(defaults.vmu2OUser, "user");
  EXPECT_EQ(defaults.vmu2OPassword, "");
  EXPECT_THAT(defaults.vmu2OHosts, IsEmpty());
  EXPECT_THAT(capture.Lines(), IsEmpty());
}

TEST(LoginSettingsTest, MalformedPasswordsAreDroppedWithoutShowingThem) {
  // Each of these gives an empty password and exactly one line, and that line quotes the path but
  // not the password.
  const char* malformed[] = {
      "0123456789ABCDEF0123456789ABCDEF",   // upper case
      "0123456789abcdef0123456789abcde",    // 31
      "0123456789abcdef0123456789abcdef0",  // 33
      "0123456789abcdef0123456789abcdeg",   // not hexadecimal
      "",
  };
  for (const char* password : malformed) {
    const std::string path = WriteFile(std::string("[Vmu2O]\nPassword=") + password + "\n");
    test::DebugCapture capture;
    EXPECT_EQ(ReadDllSettings(path).vmu2OPassword, "") << password;
    EXPECT_THAT(capture.Lines(), ElementsAre("SorvikDll: settings file " + path +
                                             ": [Vmu2O] Password is not 32 lower-case hexadecimal characters; the "
                                             "login variant will not log in\n"))
        << password;
  }
}

TEST(LoginSettingsTest, WarnsWhenOthersCanReadThePassword) {
  struct Case {
    mode_t mode;
    bool password;
    bool warned;
  };
  // The warning comes when group (0640) or others (0604) can read a file that holds a password.
  // 0644 without a password gives none, and in every case the password is still read.
  const Case cases[] = {{0600, true, false}, {0640, true, true}, {0604, true, true}, {0644, false, false}};
  for (const Case& c : cases) {
    const std::string path =
        WriteFile(c.password ? std::string("[Vmu2O]\nPassword=") + kPassword + "\n" : "[Vmu]\nCaFile=/x\n", c.mode);
    test::DebugCapture capture;
    const DllSettings s = ReadDllSettings(path);
    EXPECT_EQ(s.vmu2OPassword, c.password ? kPassword : "");  // still used
    EXPECT_EQ(capture.Count("SorvikDll: settings file " + path +
                            " holds [Vmu2O] Password and can be read by group or others\n"),
              c.warned ? 1 : 0)
        << std::oct << c.mode;
    // No captured line may contain the password itself.
    EXPECT_EQ(capture.CountContaining(kPassword), 0);
  }
}

}  // namespace
}  // namespace sorvik::powersupply
