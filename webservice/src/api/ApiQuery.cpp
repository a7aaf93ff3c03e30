#include "api/ApiQuery.h"

#include <civetweb.h>

#include <memory>

namespace sorvik::ws {
namespace {

// The decoded value of `name`; empty when absent or too long.
std::string QueryValue(std::string_view query, const std::string& name, char* buffer) {
  const int length = mg_get_var(query.data(), query.size(), name.c_str(), buffer, kMaxQueryValue);
  if (length < 0) return {};
  return std::string(buffer);  // up to an embedded NUL
}

}  // namespace

ApiQuery ReadApiQuery(std::string_view query) {
  const auto buffer = std::make_unique<char[]>(kMaxQueryValue);
  ApiQuery result;
  result.method = QueryValue(query, "method", buffer.get());
  result.pretty = QueryValue(query, "JSON", buffer.get()) == "pretty";
  for (size_t i = 1; i <= kMaxApiParameters; ++i) {
    std::string value = QueryValue(query, "p" + std::to_string(i), buffer.get());
    if (value.empty()) break;
    result.params.push_back(std::move(value));
  }
  return result;
}

}  // namespace sorvik::ws
