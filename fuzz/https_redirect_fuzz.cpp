// Fuzz target: what a redirect port of SorvikWS takes from a client to
// build its redirect: the Host header's host part and the request's path and
// query. The input holds sections (FuzzSupport.h): the Host header, the
// decoded path, the query string.
//
// A host taken from the header must be the header's own start and hold only
// what a host name or bracketed IPv6 address holds. The redirect's target
// must be printable ASCII without blanks (nothing can end the header line),
// and for a path as the web server gives it (empty or beginning with "/")
// name exactly the host and port it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "guards/HttpsRedirect.h"

namespace {

constexpr int kTlsPort = 8443;

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-:[]").find(c) != std::string_view::npos;
}

void CheckHost(std::string_view header, const std::string& host) {
  if (header.compare(0, host.size(), host) != 0) std::abort();
  for (const char c : host) {
    if (!IsHostCharacter(c)) std::abort();
  }
}

void CheckLocation(const std::string& host, std::string_view path, const std::string& location) {
  for (const char c : location) {
    if (c <= 0x20 || c >= 0x7F) std::abort();
  }
  const std::string authority = "https://" + host + ":" + std::to_string(kTlsPort);
  if (!path.empty() && path.front() != '/') return;
  if (location.compare(0, authority.size(), authority) != 0 || location.size() == authority.size() ||
      location[authority.size()] != '/') {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> sections = sorvik::fuzz::SplitSections(data, size);
  const std::string& header = sections[0];
  const std::string path = sections.size() > 1 ? sections[1] : "/";
  const std::string query = sections.size() > 2 ? sections[2] : "";

  std::string host = sorvik::ws::HostOfHeader(header);
  CheckHost(header, host);
  if (host.empty()) host = "localhost";
  CheckLocation(host, path, sorvik::ws::RedirectLocation(host, kTlsPort, path, query));
  return 0;
}
