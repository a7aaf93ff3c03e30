// A minimal HTTP client for the endpoint tests (libcurl): one GET, the raw
// header lines in the order received, the body as sent (never decoded).
#ifndef SORVIK_TESTS_WEBSERVICE_CORE_HTTP_CLIENT_H_
#define SORVIK_TESTS_WEBSERVICE_CORE_HTTP_CLIENT_H_

#include <optional>
#include <string>
#include <vector>

namespace sorvik::test {

struct HttpResponse {
  long status = 0;
  std::vector<std::string> headerLines;  // without the status line and CRLF
  std::string body;

  // Value of the first header `name` (case-insensitive), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
  // Header names in order.
  std::vector<std::string> HeaderNames() const;
};

// GETs `url` (sent as given, no path normalising) with `headers` added
// ("Name: value"). Returns nullopt when no response arrived.
std::optional<HttpResponse> HttpGet(const std::string& url, const std::vector<std::string>& headers = {});

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_CORE_HTTP_CLIENT_H_
