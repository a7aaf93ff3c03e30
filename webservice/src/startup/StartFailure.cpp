/*
 * Turns the reasons CivetWeb gave for a failed start into a console report. Each reason is printed
 * and matched against a table of known message fragments, and a matching cause's hint is added
 * below the first reason that contains its fragments.
 */
#include "startup/StartFailure.h"

#include <set>

namespace sorvik::ws {
namespace {

struct Cause {
  std::vector<const char*> marks;  // all must occur in the message
  const char* hint;
};

// The packaged server's wording of each cause.
const std::vector<Cause>& Causes() {
  // Built once, on the first call; its order is the order in which hints follow one reason.
  static const std::vector<Cause> causes = {
      {{"Address already in use"},
       "Another program already listens on that port: end it, or choose another port with -p."},
      {{"cannot bind", "Permission denied"},
       "Ports below 1024 need root or the capability CAP_NET_BIND_SERVICE: choose a port from 1024 up "
       "(-p8080) or give the program that capability."},
      {{"Cannot assign requested address"}, "The address before the port is not one of this computer's."},
      {{"invalid port spec"},
       "A port is a number from 0 to 65535 (0: any free port), with s after it for TLS or r for a plain port "
       "that redirects, an address and \":\" before it; several are separated by commas (-p8080,8443s)."},
      {{"ssl_certificate is not set"},
       "A TLS port (s) needs the certificate file (-s), and none was found (see above)."},
      {{"private key"},
       "The certificate file (-s) must hold the private key as well as the certificate, both PEM, in one "
       "file."},
      {{"cannot open certificate file"}, "The certificate file (-s) is no PEM certificate, or cannot be read."},
  };
  return causes;
}

bool Matches(const std::string& message, const Cause& cause) {
  for (const char* mark : cause.marks) {
    // Any missing mark rejects the cause: "cannot bind: Address already in use" lacks "Permission
    // denied", so only the first cause matches it.
    if (message.find(mark) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string StartFailureReport(const std::vector<std::string>& serverMessages, const std::string& startError,
                               const std::string& errorLogPath) {
  std::vector<std::string> messages = serverMessages;
  // The start error is used only when the server logged nothing without a connection.
  if (messages.empty() && !startError.empty()) messages.push_back(startError);
  std::string report;
  std::set<size_t> hinted;
  for (const std::string& message : messages) {
    report += "Reason: " + message + "\n";
    for (size_t i = 0; i < Causes().size(); ++i) {
      // `hinted` lets each hint appear only once: with two "Address already in use" reasons, the
      // hint follows only the first.
      if (hinted.count(i) == 0 && Matches(message, Causes()[i])) {
        report += std::string("        ") + Causes()[i].hint + "\n";
        hinted.insert(i);
      }
    }
  }
  // Reached only when both inputs were empty.
  if (messages.empty()) report += "Reason: not given by the web server\n";
  report += "The web server's error log is " + errorLogPath + "\n";
  return report;
}

}  // namespace sorvik::ws
