/*
 * Prints cJSON trees to text, wraps them as HTTP replies and splits query strings.
 */
#include "WireText.h"

#include <cstdlib>
#include <memory>

namespace sorvik::sim::vmu {

std::string PrintJson(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  if (text == nullptr) return {};
  std::string out = text;
  cJSON_free(text);
  return out;
}

HttpReply Json(int status, cJSON* json) {
  std::unique_ptr<cJSON, JsonFree> owned(json);
  return {status, "application/json", PrintJson(owned.get())};
}

std::vector<std::string> SplitQuery(std::string_view query) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "a=1&&b&" gives "a=1" and "b"; an empty query gives no parts.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    if (end > start) parts.emplace_back(query.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace sorvik::sim::vmu
