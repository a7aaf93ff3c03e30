// SorvikWS as a program: its command line, report, shutdown URL, signals,
// digest authentication and file serving. Each test runs the real program
// in its own process; clients are the curl program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "auth/DigestFile.h"
#include "support/ServiceFixture.h"

namespace sorvik::test {
namespace {

namespace fs = std::filesystem;

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGPIPE is ignored so that a write to a closed pipe or socket returns an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    // Every client request is made by the curl program, so without it these tests cannot run.
    ASSERT_FALSE(FindProgram("curl").empty());
    // Each test is a process of its own: relative paths and the error log
    // land in this test's folder.
    cwd_ = EnterTestFolder();
    ASSERT_FALSE(cwd_.empty());
  }

  // Joins the lines with a newline after each one, the last included: {"a", "b"} gives "a\nb\n".
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }

  // On Linux, /proc/<pid>/task holds one entry per thread of the process, so counting the entries
  // counts the threads.
  static size_t ThreadCount(pid_t pid) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      (void)e;
      ++n;
    }
    return n;
  }

  std::string cwd_;
};

TEST_F(ServiceProcessTest, DefaultsReportExactlyAndSigtermEndsInOrder) {
  // The test does not pick a port: -p0 lets the system choose a free one, and port() later reads
  // it back.
  ServiceProcess service({"-p0"});
  ASSERT_TRUE(service.WaitUntilRunning());
  ASSERT_TRUE(service.child().WaitForLine("Press ESC key to shutdown....").has_value());
  // SIGTERM must take the same ordered shutdown as Escape and give exit code 0.
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
  // Waits for a line made of one control character, which none of the expected texts contain, so
  // it only keeps reading for up to five seconds before Output() is checked.
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  const std::string port = std::to_string(service.port());
  // The whole output is compared, so any added, dropped or reordered line fails. With the defaults
  // the certificate and digest file are missing, and htdocs does not exist in the fresh folder.
  EXPECT_EQ(service.Output(), Lines({"Sorvik Web Service",
                                     "==================",
                                     "",
                                     "The specified SSL certificate (./ssl_cert.pem) was not found.",
                                     "This will prevent the web server from starting if you specified a SSL port.",
                                     "",
                                     "The specified digest authentication file (./htdigest) was not found.",
                                     "HTTP authentication is disabled, everybody has access.",
                                     "",
                                     "Warning: the document root (" + cwd_ +
                                         "/htdocs) is no folder: every file request will be answered 404 Not "
                                         "Found.",
                                     "",
                                     "Web service running on port " + port + "(http)",
                                     "",
                                     "Web server document root is " + cwd_ + "/htdocs",
                                     "",
                                     "Web server upload directory is " + cwd_ + "/upload",
                                     "",
                                     "Press F1 or go to /Sorvik for available URIs and command-line options.",
                                     "",
                                     "Press F12 or go to /WebSocketStatus for WebSocket server status page.",
                                     "",
                                     "Web service shutdown URL is /ShutdownWebService",
                                     "Press ESC key to shutdown....",
                                     "Sorvik WebService is shutting down...",
                                     "Waiting for WebSockets to close... all closed."}));
}

TEST_F(ServiceProcessTest, OptionsShowInTheReportAndSigintEndsInOrder) {
  // Only a:SorvikWS:x counts, since b is in another realm and c has no third field, so the report
  // says 1 valid user.
  std::ofstream("dig") << "a:SorvikWS:x\nb:other:y\nc:SorvikWS\n";
  fs::create_directories("d2");
  // d1/../d2 resolves to the existing d2 although d1 does not exist, and "-p0,0" asks for two
  // ports. -S is given twice, and neither value may appear in the output.
  ServiceProcess service({"-p0,0", "-dd1/../d2", "-uup/", "-hdig", "-aaccess.log", "-SmySecret", "-w2", "-Sxyzzy9"});
  ASSERT_TRUE(service.WaitUntilRunning());
  ASSERT_TRUE(service.child().WaitForLine("Press ESC key to shutdown....").has_value());
  service.child().Kill(SIGINT);
  EXPECT_EQ(service.child().Wait(), 0);
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  const std::string out = service.Output();
  for (const std::string& expected : std::vector<std::string>{
           "\nThe specified SSL certificate (./ssl_cert.pem) was not found.\n",
           "\nWeb service access is restricted to the 1 valid user found in digest authentication file (" + cwd_ +
               "/dig)\n\n",
           "\nServer access is logged to access.log\n\n", "\nWeb server document root is " + cwd_ + "/d2\n",
           "\nWeb server upload directory is " + cwd_ + "/up/\n",
           "\n\nPress F8 to add/change/remove user credentials in digest file.\n",
           "\nWeb service shutdown URL is /ShutdownWebService***\n",
           "\nWaiting for WebSockets to close... all closed.\n"}) {
    // The newlines around each fragment pin the line breaks and blank lines that must surround it.
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << out;
  }
  // Two ports switch the report to the plural "ports".
  EXPECT_NE(out.find("Web service running on ports "), std::string::npos) << out;
  EXPECT_NE(out.find("(http) and "), std::string::npos) << out;
  // The digest file exists, so no not-found text names it.
  EXPECT_EQ(out.find("digest authentication file (dig) was not found"), std::string::npos);
  EXPECT_EQ(out.find("xyzzy9"), std::string::npos) << "the secret was printed";
}

TEST_F(ServiceProcessTest, DigestFileUsersArePluralUnlessOne) {
  std::ofstream("dig") << "a:SorvikWS:x\nb:SorvikWS:y\n";
  ServiceProcess service({"-p0", "-hdig"});
  ASSERT_TRUE(service.WaitUntilRunning());
  EXPECT_NE(
      service.Output().find("restricted to the 2 valid users found in digest authentication file (" + cwd_ + "/dig)"),
      std::string::npos)
      << service.Output();
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

TEST_F(ServiceProcessTest, EachSlotAddsTwoWorkerThreads) {
  // Starts the service with -p0 plus the extra options, counts its threads once it runs, then ends
  // it with SIGTERM.
  auto threads = [&](const std::vector<std::string>& extra) -> long {
    std::vector<std::string> args = {"-p0"};
    args.insert(args.end(), extra.begin(), extra.end());
    ServiceProcess service(args);
    EXPECT_TRUE(service.WaitUntilRunning());
    const long n = static_cast<long>(ThreadCount(service.child().pid()));
    service.child().Kill(SIGTERM);
    EXPECT_EQ(service.child().Wait(), 0);
    return n;
  };
  // The threads beside the workers are the same in each run, so differences from this run, which
  // has 2 workers, count workers alone.
  const long base = threads({"-w1"});  // 2 workers per slot beside the spare ones
  // Expected workers are two per slot. The default of 4 slots gives 8, and 0 or a non-number gives
  // 1 slot. 100 is held at 64 slots, or 128 workers. "8x" reads as 8, and with two -w options the
  // last one counts.
  const std::pair<std::vector<std::string>, long> cases[] = {
      {{}, 8}, {{"-w0"}, 2}, {{"-wabc"}, 2}, {{"-w100"}, 128}, {{"-w8x"}, 16}, {{"-w3", "-w64"}, 128},
  };
  for (const auto& [args, workers] : cases) {
    // For example, -w100 gives 128 workers, so its thread count is 126 above the -w1 run.
    EXPECT_EQ(threads(args) - base, workers - 2) << (args.empty() ? "default" : args.back());
  }
}

// --help, -? and a bare -h print the usage and end at once; an unknown
// argument, or an option without its value, prints it to standard error and
// ends with 2. None of them starts a server.
TEST_F(ServiceProcessTest, HelpAndUnknownOptionsPrintTheUsage) {
  const std::string program = BinPath("SorvikWS");
  for (const char* help : {"--help", "-?", "-h"}) {
    // -p0 comes first to show that help wins even after a port option.
    const RunResult run = RunProgram(program, {"-p0", help});
    EXPECT_EQ(run.exitCode, 0) << help;
    // rfind from position 0 asks that the output begin with the usage line.
    EXPECT_EQ(run.output.rfind("Usage: SorvikWS [-noConsole]", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("Web service running"), std::string::npos) << run.output;
  }
  // Standard error alone, through the shell: standard output goes nowhere.
  const RunResult unknown = RunProgram("/bin/sh", {"-c", "exec \"$0\" -p0 --verbose 2>&1 >/dev/null", program});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.output.rfind("SorvikWS: unknown option --verbose\nUsage: SorvikWS [-noConsole]", 0), 0u)
      << unknown.output;
  // Run directly, only standard output is read, and it stays empty because the error text goes to
  // standard error.
  const RunResult quiet = RunProgram(program, {"-p0", "--verbose"});
  EXPECT_EQ(quiet.exitCode, 2);
  EXPECT_EQ(quiet.output, "") << "nothing on standard output";
  for (const char* bare : {"-a", "-p", "-S"}) {
    const RunResult missing = RunProgram("/bin/sh", {"-c", "exec \"$0\" -p0 \"$1\" 2>&1", program, bare});
    EXPECT_EQ(missing.exitCode, 2) << bare;
    EXPECT_EQ(missing.output.rfind(std::string("SorvikWS: option ") + bare + " needs a value glued to it (" + bare +
                                       "<value>)\nUsage: SorvikWS [-noConsole]",
                                   0),
              0u)
        << missing.output;
  }
}

// A digest file named with -h asks for a login: when it does not exist the
// service does not start (it used to serve everybody). The default one
// only turns the login on when it exists (DefaultsReportExactly...).
TEST_F(ServiceProcessTest, ADigestFileNamedWithHMustExist) {
  ServiceProcess service({"-p0", "-hdigset"});
  // Exit code 3 marks a start refused because the named digest file is missing.
  EXPECT_EQ(service.child().Wait(), 3);
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  const std::string out = service.Output();
  EXPECT_NE(out.find("\nThe specified digest authentication file (digset) was not found.\n"
                     "SorvikWS does not start without the login that -h asks for: correct the file name, or create\n"
                     "the file (an empty one lets nobody in until F8 adds a user).\n"),
            std::string::npos)
      << out;
  // The service must not fall back to serving without a login.
  EXPECT_EQ(out.find("everybody has access"), std::string::npos) << out;
  EXPECT_EQ(out.find("Web service running"), std::string::npos) << out;
}

// With a login, a plain port that other computers reach gets a notice: over
// plain HTTP browsers mark no request of another site there.
TEST_F(ServiceProcessTest, ALoginOverPlainHttpBeyondThisComputerIsNoted) {
  std::ofstream("dig") << "a:SorvikWS:x\n";
  const struct {
    std::vector<std::string> args;
    bool noted;
  } cases[] = {
      {{"-p0", "-hdig"}, true},
      {{"-p127.0.0.1:0", "-hdig"}, false},
      {{"-p0"}, false},
  };
  for (const auto& c : cases) {
    ServiceProcess service(c.args);
    ASSERT_TRUE(service.WaitUntilRunning());
    ASSERT_TRUE(service.child().WaitForLine("Press ESC key to shutdown....").has_value());
    const std::string out = service.Output();
    // The notice names the actual port, read back from the report.
    const std::string notice = "Note: plain HTTP port " + std::to_string(service.port()) +
                               " is reachable from other computers, and a login is asked for.\n";
    EXPECT_EQ(out.find(notice) != std::string::npos, c.noted) << c.args.front() << "\n" << out;
    // The same cases also carry the hint on how to give a TLS port with a certificate.
    EXPECT_EQ(out.find("-p8443s -s<certificate file>") != std::string::npos, c.noted) << c.args.front();
    service.child().Kill(SIGTERM);
    EXPECT_EQ(service.child().Wait(), 0);
  }
}

TEST_F(ServiceProcessTest, MissingCertificateFailsStartWithoutHanging) {
  // -p0s asks for TLS with a certificate that does not exist.
  ServiceProcess service({"-p0s", "-s" + cwd_ + "/none.pem"});
  // Standard input stays open: a pipe is no console to wait on.
  EXPECT_EQ(service.child().Wait(), 1);
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  const std::string out = service.Output();
  EXPECT_NE(out.find("The specified SSL certificate (" + cwd_ +
                     "/none.pem) was not found.\nThis will prevent the web server from starting if you specified a "
                     "SSL port.\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nFailed to start web server (port already in use or SSL certificate error)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Web service running"), std::string::npos);
  // The server's reason goes to the error log in the working folder.
  EXPECT_NE(ReadFile("SorvikWS_error.log").find("] [error]: "), std::string::npos);
}

// A start that fails says why on the console, in the server's words with
// a hint, and names the error log; the start-failure line alone used to be
// the same for every cause.
TEST_F(ServiceProcessTest, StartFailuresNameTheirReasonOnTheConsole) {
  // A port in use: a listener of this test's own.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // A zeroed address means any interface and port 0, so bind picks a free port. getsockname then
  // reads which one, and listen keeps it taken for the port-in-use case.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // ntohs turns the port from network byte order into a plain number.
  const std::string busy = std::to_string(ntohs(address.sin_port));
  // A certificate without its key.
  ASSERT_FALSE(MakeSelfSignedPem(cwd_).empty());
  // The certificate file given in the case where the private key is missing.
  const std::string certificateOnly = cwd_ + "/cert.pem";

  const struct {
    const char* cause;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each must be in the output, in order
  } cases[] = {
      {"port in use",
       {"-p" + busy},
       {"Reason: cannot bind to " + busy + ": ", "(Address already in use)\n",
        "        Another program already listens on that port"}},
      {"malformed port", {"-p80x"}, {"Reason: 80x: invalid port spec", "        A port is a number from 0 to 65535"}},
      {"port out of range", {"-p70000"}, {"Reason: 70000: invalid port spec", "        A port is a number"}},
      {"certificate without its key",
       {"-p0s", "-s" + certificateOnly},
       {"Reason: ssl_use_pem_file: cannot open private key file " + certificateOnly,
        "        The certificate file (-s) must hold the private key as well"}},
      {"TLS port without a certificate",
       {"-p0s", "-s" + cwd_ + "/none.pem"},
       {"Reason: Initializing SSL failed: -ssl_certificate is not set\n",
        "        A TLS port (s) needs the certificate file (-s)"}},
  };
  for (const auto& c : cases) {
    // Each case starts without an error log left by the previous one.
    std::filesystem::remove("SorvikWS_error.log");
    ServiceProcess service(c.args);
    // Every cause gives exit code 1 and no pause, because standard input is a pipe.
    EXPECT_EQ(service.child().Wait(), 1) << c.cause;
    service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
    const std::string out = service.Output();
    // The search starts at the failure line, so every reason line must come after it.
    size_t at = out.find("Failed to start web server (port already in use or SSL certificate error)\n");
    ASSERT_NE(at, std::string::npos) << c.cause << "\n" << out;
    for (const std::string& line : c.lines) {
      // Searching from the previous match makes each line come after the one before it.
      at = out.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.cause << ": " << line << "\n" << out;
    }
    // The path of the error log must come after the last reason line.
    EXPECT_NE(out.find("The web server's error log is " + cwd_ + "/SorvikWS_error.log\n", at), std::string::npos)
        << c.cause << "\n"
        << out;
  }
  // The listener stays open through every case, so the busy port remains taken until here.
  close(listener);
}

// A privileged port as an ordinary user: the reason shows on the console
// even where the error log cannot be written (the test's folder is not the
// user's).
TEST_F(ServiceProcessTest, PrivilegedPortAsAnOrdinaryUserSaysWhy) {
  // setpriv runs SorvikWS under another user id and group id with no extra groups, and switching
  // users needs root.
  const std::string setpriv = FindProgram("setpriv");
  if (geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv to run SorvikWS as another user";
  if (std::stoi(ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start") + "0") / 10 <= 80) {
    GTEST_SKIP() << "port 80 is not privileged on this computer";
  }
  const RunResult run = RunProgram(
      "/bin/sh",
      {"-c", "exec \"$0\" --reuid=65534 --regid=65534 --clear-groups \"$1\" -p80 2>&1", setpriv, BinPath("SorvikWS")});
  // Being refused the port is a failed start, with exit code 1.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  for (const std::string& line :
       std::vector<std::string>{"Failed to start web server (port already in use or SSL certificate error)\n",
                                "Reason: cannot bind to 80: ", "(Permission denied)\n",
                                "        Ports below 1024 need root or the capability CAP_NET_BIND_SERVICE",
                                "The web server's error log is " + cwd_ + "/SorvikWS_error.log"}) {
    // Each line is looked for in standard output and standard error together; their order is not
    // checked.
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

// An access log that cannot be written and a document root that is no
// folder are warned of at start (the service still starts); they used to
// pass in silence: the log was announced and never written.
TEST_F(ServiceProcessTest, UnwritableAccessLogAndMissingDocumentRootAreWarnedOf) {
  // plain is a regular file, so plain/access.log cannot be created under it.
  std::ofstream(cwd_ + "/plain") << "a regular file";
  {
    // The scope ends this service before the second one starts.
    ServiceProcess service({"-p0", "-a" + cwd_ + "/plain/access.log", "-d" + cwd_ + "/no-docs"});
    ASSERT_TRUE(service.WaitUntilRunning());
    const std::string out = service.Output();
    // The warning must follow the access log line directly. The reason in parentheses depends on
    // the system and is not checked.
    EXPECT_NE(out.find("Server access is logged to " + cwd_ + "/plain/access.log\n\nWarning: the access log (" + cwd_ +
                       "/plain/access.log) cannot be written ("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("): no access will be logged.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Warning: the document root (" + cwd_ +
                       "/no-docs) is no folder: every file request will be answered 404 Not Found.\n"),
              std::string::npos)
        << out;
    service.child().Kill(SIGTERM);
    EXPECT_EQ(service.child().Wait(), 0);
  }
  // A log that can be written and a folder that exists: no warning.
  fs::create_directories(cwd_ + "/docs");
  ServiceProcess service({"-p0", "-aaccess.log", "-ddocs"});
  ASSERT_TRUE(service.WaitUntilRunning());
  EXPECT_EQ(service.Output().find("Warning"), std::string::npos) << service.Output();
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

TEST_F(ServiceProcessTest, ShutdownUrlNeedsTheExactSecret) {
  // The secret glued to -S begins with a space, so the right path is /ShutdownWebService%20s3cr*t.
  ServiceProcess service({"-p0", "-S s3cr*t", "-aaccess.log"});
  ASSERT_TRUE(service.WaitUntilRunning());
  // A missing secret, a prefix, a wrong character, an extra path part, an extra character and a
  // lowercase path must each get 404.
  for (const char* wrong :
       {"/ShutdownWebService", "/ShutdownWebService%20s3cr", "/ShutdownWebService%20s3crXt",
        "/ShutdownWebService%20s3cr*t/x", "/ShutdownWebService%20s3cr*tt", "/shutdownwebservice%20s3cr*t"}) {
    // -g stops curl from reading special characters in the URL as a pattern.
    EXPECT_EQ(CurlStatus({"-g", service.Url(wrong)}), "404") << wrong;
  }
  EXPECT_EQ(CurlStatus({service.Url("/Sorvik")}), "200");
  // 205 Reset Content answers the right secret, and the shutdown begins.
  EXPECT_EQ(CurlStatus({"-g", service.Url("/ShutdownWebService%20s3cr*t")}), "205");
  // No console to read it, so no pause: the program ends at once.
  EXPECT_EQ(service.child().Wait(), 0);
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  const std::string out = service.Output();
  EXPECT_NE(out.find("Web service shutdown URL is /ShutdownWebService***\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Waiting for WebSockets to close... all closed.\n"
                     "Sorvik WebService shutdown was initiated through web request\n"),
            std::string::npos)
      << out;
  // Neither the report nor the shutdown text may show any part of the secret.
  EXPECT_EQ(out.find("s3cr"), std::string::npos);

  const std::string log = ReadFile("access.log");
  // Every path under the shutdown URL is logged masked, right or wrong.
  EXPECT_NE(log.find("\"GET /ShutdownWebService*** HTTP/1.1\" 205"), std::string::npos) << log;
  // The bare prefix has nothing after it to mask, so it is logged as it is.
  EXPECT_NE(log.find("\"GET /ShutdownWebService HTTP/1.1\" 404"), std::string::npos) << log;
  // Eight lines: the six wrong paths, the /Sorvik request and the right shutdown.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;
  EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
}

TEST_F(ServiceProcessTest, NoConsoleSendsTheReportToTheDebugOutput) {
  const std::string debugLog = cwd_ + "/debug.log";
  // The debug output goes to the file named by SORVIK_DEBUG_LOG, which the test polls for the port
  // line.
  ServiceProcess service({"-p0", "-noConsole", "-Ssecret1"}, {"SORVIK_DEBUG_LOG=" + debugLog});
  ASSERT_TRUE(WaitFor([&] { return ReadFile(debugLog).find("Web service running on port ") != std::string::npos; }));
  const std::string log = ReadFile(debugLog);
  // Reads what was printed to standard output before the console was released.
  service.child().WaitForLine("HTTP authentication is disabled");
  const int port = PortOfReport(log.substr(log.find("Web service running on port ")));
  EXPECT_NE(log.find("\n\nWeb service shutdown URL is /ShutdownWebService***\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret1"), std::string::npos) << log;
  // Here the secret follows the prefix with no space in between.
  EXPECT_EQ(CurlStatus({"http://127.0.0.1:" + std::to_string(port) + "/ShutdownWebServicesecret1"}), "205");
  EXPECT_EQ(service.child().Wait(), 0);
  service.child().WaitForLine(std::string(1, '\x01'), std::chrono::seconds(5));
  // Texts before the console was released went to it; none after.
  const std::string out = service.Output();
  EXPECT_NE(out.find("HTTP authentication is disabled, everybody has access.\n"), std::string::npos);
  EXPECT_EQ(out.find("Web service running"), std::string::npos) << out;
  EXPECT_EQ(out.find("shutting down"), std::string::npos) << out;
}

TEST_F(ServiceProcessTest, DigestAuthenticationGuardsApiAndShutdown) {
  // Writes alice with the password "right" in realm SorvikWS.
  ASSERT_TRUE(ws::ModifyDigestFile("dig", "SorvikWS", "alice", "right"));
  ServiceProcess service({"-p0", "-hdig", "-Sbye"});
  ASSERT_TRUE(service.WaitUntilRunning());
  const std::string api = service.Url("/Sorvik?method=QxGetDllVersion");
  const std::string shutdown = service.Url("/ShutdownWebServicebye");
  const std::vector<std::string> right = {"--digest", "-u", "alice:right"};
  const std::vector<std::string> wrong = {"--digest", "-u", "alice:wrong"};
  const std::vector<std::string> stranger = {"--digest", "-u", "bob:right"};
  auto with = [](std::vector<std::string> args, const std::string& url) {
    args.push_back(url);
    return CurlStatus(args);
  };
  // No credentials, a wrong password and an unknown user each get 401.
  EXPECT_EQ(CurlStatus({api}), "401");
  EXPECT_EQ(with(wrong, api), "401");
  EXPECT_EQ(with(stranger, api), "401");
  EXPECT_EQ(with(right, api), "200");
  // Basic authentication with the right password is refused, because only digest is accepted.
  EXPECT_EQ(with({"--basic", "-u", "alice:right"}, api), "401");

  EXPECT_EQ(CurlStatus({shutdown}), "401");
  EXPECT_EQ(with(wrong, shutdown), "401");
  // The right login with a wrong secret gets 404, and the service keeps running.
  EXPECT_EQ(with(right, service.Url("/ShutdownWebServicebyeX")), "404");
  EXPECT_EQ(with(right, api), "200") << "still running";
  // Shutdown needs both the login and the exact secret.
  EXPECT_EQ(with(right, shutdown), "205");
  EXPECT_EQ(service.child().Wait(), 0);
}

TEST_F(ServiceProcessTest, FilesAreServedAndNeverRun) {
  // x.cgi is an executable script and y.shtml holds include and exec directives; if either ran,
  // the marker file would appear.
  fs::create_directories("docs");
  const std::string marker = cwd_ + "/ran";
  const std::string script = "#!/bin/sh\ntouch " + marker + "\necho Content-Type: text/plain\necho\necho RAN\n";
  std::ofstream("docs/x.cgi") << script;
  chmod("docs/x.cgi", 0755);
  const std::string page = "A<!--#include file=\"inc.txt\" -->B<!--#exec cmd=\"touch " + marker + "\" -->\n";
  std::ofstream("docs/y.shtml") << page;
  std::ofstream("docs/inc.txt") << "INCLUDED";
  ServiceProcess service({"-p0", "-ddocs"});
  ASSERT_TRUE(service.WaitUntilRunning());
  const std::string curl = FindProgram("curl");
  // The script's own text comes back, so it was not run.
  EXPECT_EQ(RunProgram(curl, {"-s", service.Url("/x.cgi")}).output, script);
  // The directives come back untouched, so inc.txt was not included and nothing was executed.
  EXPECT_EQ(RunProgram(curl, {"-s", service.Url("/y.shtml")}).output, page);
  // No request created the marker.
  EXPECT_FALSE(fs::exists(marker));
  service.child().Kill(SIGTERM);
  EXPECT_EQ(service.child().Wait(), 0);
}

}  // namespace
}  // namespace sorvik::test
