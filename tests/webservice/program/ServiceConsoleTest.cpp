// SorvikWS on a console: the program runs on a pseudo-terminal and the test
// types its keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "PtyProcess.h"
#include "TestSupport.h"
#include "auth/DigestFile.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;

// Byte sequences typed into the pseudo-terminal. F1, F8 and F12 are multi-byte sequences that also
// begin with the Escape byte, so the service must tell a lone Escape apart from a function key.
constexpr const char* kEscape = "\x1b";
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kF8 = "\x1b[19~";
constexpr const char* kF12 = "\x1b[24~";

class ServiceConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGPIPE is ignored so that a write to a peer that has gone away returns an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // Every test works in a folder of its own, so the service's relative paths, such as the digest
    // file dig, resolve there.
    cwd_ = EnterTestFolder();
    ASSERT_FALSE(cwd_.empty());
    // A PATH of our own: the browser is a script that notes its URL.
    binDir_ = cwd_ + "/bin";
    fs::create_directories(binDir_);
    // A PATH folder with no xdg-open in it, for the test in which no browser opener can be found.
    fs::create_directories(cwd_ + "/emptybin");
    opened_ = cwd_ + "/opened.txt";
    const std::string script = binDir_ + "/xdg-open";
    // The xdg-open script appends its first argument to opened.txt, one line per call, so a test
    // reads the URLs the service asked to open, in order.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << opened_ << "\n";
    // Without the execute bits the service could not run the script it finds on PATH.
    chmod(script.c_str(), 0755);
  }

  // Starts SorvikWS on a terminal and waits for its key prompt; returns the
  // port.
  int Start(const std::vector<std::string>& args, const std::string& path) {
    // The environment passed holds PATH alone, so which xdg-open the service finds depends only on
    // the path argument.
    service_ = std::make_unique<PtyProcess>(BinPath("SorvikWS"), args, std::vector<std::string>{"PATH=" + path});
    EXPECT_TRUE(service_->Started());
    // The key prompt ends the start report, so once it shows, the line with the port is already in
    // the text.
    const auto report = service_->WaitForText("Press ESC key to shutdown....\r\n");
    EXPECT_TRUE(report.has_value()) << service_->Text();
    // A failed start returns 0, which each caller's ASSERT_GT(port, 0) turns into a stop.
    if (!report) return 0;
    // PortOfReport gets the text from the port line on, for example "Web service running on port
    // 40123(http)\r\n...".
    return PortOfReport(report->substr(report->find("Web service running on port")));
  }

  // Escape must print both shutdown lines in this order, and the program must then exit with code
  // 0.
  void EscapeEndsInOrder() {
    ASSERT_TRUE(service_->Type(kEscape));
    EXPECT_TRUE(service_
                    ->WaitForText("Sorvik WebService is shutting down...\r\n"
                                  "Waiting for WebSockets to close... all closed.\r\n")
                    .has_value())
        << service_->Text();
    EXPECT_EQ(service_->Wait(), 0);
  }

  std::string cwd_;
  std::string binDir_;
  std::string opened_;
  std::unique_ptr<PtyProcess> service_;
};

TEST_F(ServiceConsoleTest, EscapeEndsInOrderAndRestoresTheTerminal) {
  const int port = Start({"-p0"}, binDir_);
  ASSERT_GT(port, 0);
  // While the service runs it turns off echo and line mode to get each key at once, but keeps ISIG
  // so that Ctrl-C still raises a signal.
  const termios raw = service_->Settings();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);
  // The server answers requests while the console waits for keys.
  EXPECT_EQ(CurlStatus({"http://127.0.0.1:" + std::to_string(port) + "/Sorvik"}), "200");
  EscapeEndsInOrder();
  // After the exit these modes must be back, or the user's shell would be left without echo.
  const termios after = service_->Settings();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST_F(ServiceConsoleTest, AFailedStartWaitsForAKeyOnAConsole) {
  // -p0s asks for a TLS port and none.pem does not exist, so the start fails.
  service_ =
      std::make_unique<PtyProcess>(BinPath("SorvikWS"), std::vector<std::string>{"-p0s", "-s" + cwd_ + "/none.pem"});
  // The reasons and the error log's path come before the pause.
  ASSERT_TRUE(service_
                  ->WaitForText("Failed to start web server (port already in use or SSL certificate error)\r\n"
                                "Reason: ")
                  .has_value())
      << service_->Text();
  // The error log is named with the full path of the working folder, and the key prompt ends
  // without a line break.
  ASSERT_TRUE(service_
                  ->WaitForText("The web server's error log is " + cwd_ +
                                "/SorvikWS_error.log\r\nPress any key to continue . . . ")
                  .has_value())
      << service_->Text();
  // Still running after 200 ms means the program sits at the prompt; a value here would mean it
  // ended without waiting for a key.
  EXPECT_FALSE(service_->Wait(std::chrono::milliseconds(200)).has_value()) << "did not wait for the key";
  ASSERT_TRUE(service_->Type("x"));
  // Any key ends the pause, and the failed start gives exit code 1.
  EXPECT_EQ(service_->Wait(), 1);
}

TEST_F(ServiceConsoleTest, FunctionKeysOpenTheirPagesInTheBrowser) {
  const int port = Start({"-p0"}, binDir_);
  ASSERT_GT(port, 0);
  const std::string base = "http://localhost:" + std::to_string(port);
  ASSERT_TRUE(service_->Type(kF1));
  // WaitFor repeats the check because the script runs in a process of its own and writes the file
  // a little later.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened_) == base + "/Sorvik\n"; })) << ReadFile(opened_);
  // F8 without a digest file and other keys do nothing.
  ASSERT_TRUE(service_->Type(std::string(kF8) + "x\x1b[A" + kF12));
  // Only the F12 URL follows the F1 one, so F8, x and the up-arrow sequence added nothing.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened_) == base + "/Sorvik\n" + base + "/WebSocketStatus\n"; }))
      << ReadFile(opened_);
  // With no digest file, F8 does not open the user dialog.
  EXPECT_EQ(service_->Text().find("Add/change/delete"), std::string::npos);
  EscapeEndsInOrder();
}

TEST_F(ServiceConsoleTest, WithoutABrowserOpenerItSaysSoAndGoesOn) {
  // Only emptybin is on PATH, so xdg-open cannot be found.
  const int port = Start({"-p0"}, cwd_ + "/emptybin");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(service_->Type(kF1));
  // F1 prints why the page could not be opened, and the service keeps running, as the later Escape
  // shows.
  EXPECT_TRUE(service_
                  ->WaitForText("Cannot open http://localhost:" + std::to_string(port) +
                                "/Sorvik in a browser: xdg-open was not found.\r\n")
                  .has_value())
      << service_->Text();
  EscapeEndsInOrder();
}

// Escape inside the F8 dialog cancels the dialog, whether at the name or
// at a password, and changes nothing; the service goes on until the next
// Escape. It used to be ignored there.
TEST_F(ServiceConsoleTest, EscapeInsideTheF8DialogCancelsIt) {
  // Writes the single user alice in realm SorvikWS; before holds the exact text to compare with at
  // the end.
  ASSERT_TRUE(ws::ModifyDigestFile("dig", "SorvikWS", "alice", "a1"));
  const std::string before = ReadFile("dig");
  const int port = Start({"-p0", "-hdig"}, binDir_);
  ASSERT_GT(port, 0);
  // The first round cancels at the name. The second enters carol, types three password characters
  // and then cancels at the password.
  for (const std::string typed : {"carol", "carol\rsec"}) {
    ASSERT_TRUE(service_->Type(kF8));
    ASSERT_TRUE(service_->WaitForText("Enter user name: ").has_value()) << service_->Text();
    ASSERT_TRUE(service_->Type(typed));
    // Names echo as they are typed, and passwords echo as one asterisk per character: "sec" shows
    // as "***".
    ASSERT_TRUE(service_->WaitForText(typed == "carol" ? "carol" : "***").has_value()) << service_->Text();
    ASSERT_TRUE(service_->Type(kEscape));
    ASSERT_TRUE(service_->WaitForText("\r\nCancelled, nothing changed.\r\n\r\n").has_value()) << service_->Text();
  }
  EXPECT_EQ(ReadFile("dig"), before);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Sorvik";
  // The login read at start still works, and no shutdown text appeared, so the Escape in the
  // dialog never reached the shutdown handling.
  EXPECT_EQ(CurlStatus({"--digest", "-u", "alice:a1", url}), "200") << "the service still runs";
  EXPECT_EQ(service_->Text().find("shutting down"), std::string::npos);
  EscapeEndsInOrder();
}

TEST_F(ServiceConsoleTest, F8AddsChangesAndDeletesUsers) {
  ASSERT_TRUE(ws::ModifyDigestFile("dig", "SorvikWS", "alice", "a1"));
  const std::string before = ReadFile("dig");
  const int port = Start({"-p0", "-hdig"}, binDir_);
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Sorvik";
  auto statusAs = [&](const std::string& credential) { return CurlStatus({"--digest", "-u", credential, url}); };
  // The F8 hint is printed only when a digest file is in use.
  EXPECT_NE(service_->Text().find("Press F8 to add/change/remove user credentials in digest file."), std::string::npos);

  // Empty name, then passwords that differ: nothing changes.
  ASSERT_TRUE(service_->Type(kF8));
  ASSERT_TRUE(service_
                  ->WaitForText("\r\nAdd/change/delete user credentials in digest file (" + cwd_ +
                                "/dig). Available users:\r\n\talice\r\n\r\nEnter user name: ")
                  .has_value())
      << service_->Text();
  // A lone Enter gives an empty name, which is refused before any password is asked for.
  ASSERT_TRUE(service_->Type("\r"));
  ASSERT_TRUE(service_->WaitForText("\r\nEmpty user name is not allowed, doing nothing.\r\n\r\n").has_value());
  ASSERT_TRUE(service_->Type(kF8));
  ASSERT_TRUE(service_->WaitForText("Enter user name: ").has_value());
  ASSERT_TRUE(service_->Type("carol\r"));
  ASSERT_TRUE(service_->WaitForText("carol\r\nEnter (new) password (empty to delete user): ").has_value());
  ASSERT_TRUE(service_->Type("one\r"));
  ASSERT_TRUE(service_->WaitForText("***\r\nRe-enter (new) password: ").has_value());
  // Two different passwords abort the change, and the file stays byte for byte as before.
  ASSERT_TRUE(service_->Type("two\r"));
  ASSERT_TRUE(service_->WaitForText("***\r\nEntered passwords don't match, doing nothing.\r\n\r\n").has_value())
      << service_->Text();
  EXPECT_EQ(ReadFile("dig"), before);

  // Add bob, with typing mistakes erased by Backspace (DEL and BS); the
  // login works at once.
  EXPECT_EQ(statusAs("bob:secretpw"), "401");
  // bob's login was refused with 401 just before the dialog adds him.
  ASSERT_TRUE(service_->Type(kF8));
  ASSERT_TRUE(service_->WaitForText("Enter user name: ").has_value());
  // DEL (0x7f) and BS (0x08) each erase one character. "bix" loses "x" and "i", and "ob" then
  // makes "bob". "secretpwX" loses "X", and the re-entered "secretpw" matches it.
  ASSERT_TRUE(service_->Type("bix\x7f\x08ob\rsecretpwX\x7f\rsecretpw\r"));
  // Each erased character echoes as "\b \b", so the nine asterisks shrink to eight, the length of
  // secretpw.
  ASSERT_TRUE(service_
                  ->WaitForText("bix\b \b\b \bob\r\n"
                                "Enter (new) password (empty to delete user): *********\b \b\r\n"
                                "Re-enter (new) password: ********\r\n"
                                "Successfully added/modified password for user bob in digest file\r\n"
                                "The change applies from the next request on; no restart is needed\r\n\r\n")
                  .has_value())
      << service_->Text();
  // The new user is accepted at once and alice is kept, without restarting the service.
  EXPECT_EQ(statusAs("bob:secretpw"), "200");
  EXPECT_EQ(statusAs("alice:a1"), "200");
  const std::string added = ReadFile("dig");
  // Two lines are left: alice's and bob's.
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;
  EXPECT_NE(added.find("\nbob:SorvikWS:"), std::string::npos) << added;
  struct stat st {};
  ASSERT_EQ(stat("dig", &st), 0);
  // After the rewrite, only the file's owner can read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Delete alice; the list shown is the one read at start.
  ASSERT_TRUE(service_->Type(kF8));
  // The list still names only alice although bob was added, because it is not read again after a
  // change.
  ASSERT_TRUE(service_->WaitForText("Available users:\r\n\talice\r\n\r\nEnter user name: ").has_value());
  // The second Enter is an empty password, which deletes alice; no re-entry is asked for.
  ASSERT_TRUE(service_->Type("alice\r\r"));
  ASSERT_TRUE(service_
                  ->WaitForText("Successfully deleted user alice from digest file or user didn't exist.\r\n"
                                "The change applies from the next request on\r\n\r\n")
                  .has_value())
      << service_->Text();
  EXPECT_EQ(statusAs("alice:a1"), "401");
  const std::string after = ReadFile("dig");
  EXPECT_EQ(after.find("alice:"), std::string::npos) << after;
  // With alice gone, bob's line is the first one in the file.
  EXPECT_EQ(after.rfind("bob:SorvikWS:", 0), 0u) << after;
  // Neither password was ever echoed into the terminal text.
  EXPECT_EQ(service_->Text().find("secretpw"), std::string::npos) << "a password was echoed";
  EscapeEndsInOrder();
}

}  // namespace
}  // namespace sorvik::test
