/*
 * Runs one blocking GET through libcurl and gathers the reply into an HttpResponse. OnBody appends
 * the raw body bytes, and OnHeader keeps each header line without its CR/LF. The status code is
 * read once the transfer has ended. Header and HeaderNames then search those stored lines.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <strings.h>

namespace sorvik::test {
namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Status lines and the blank line that ends the head are dropped, so every stored line is a
  // header.
  if (!line.empty() && line.rfind("HTTP/", 0) != 0) static_cast<HttpResponse*>(user)->headerLines.push_back(line);
  return size * count;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const size_t colon = line.find(':');
    // The colon must sit exactly at name.size(), so the whole name matches and not just a prefix:
    // "Host" matches "host: x" but not "Hostname: x".
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      const size_t start = line.find_first_not_of(' ', colon + 1);
      // A header with nothing after the colon gives "" rather than nullopt, so present-but-empty
      // stays distinct from absent.
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::HeaderNames() const {
  std::vector<std::string> names;
  // A line without a colon yields the whole line, since find returns npos and substr(0, npos)
  // takes everything.
  for (const std::string& line : headerLines) names.push_back(line.substr(0, line.find(':')));
  return names;
}

std::optional<HttpResponse> HttpGet(const std::string& url, const std::vector<std::string>& headers) {
  // The static runs curl_global_init once per process. If it fails, the failure is kept, and every
  // later call returns nullopt.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  HttpResponse response;
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps "./" and "../" segments in the path as written instead of letting curl squash them.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // The header list and the handle are freed before the result check, so the failure return leaks
  // neither.
  if (result != CURLE_OK) return std::nullopt;
  return response;
}

}  // namespace sorvik::test
