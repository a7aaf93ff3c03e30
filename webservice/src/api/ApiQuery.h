// The query variables of an API request on "/Sorvik".
//
// Variables are form-decoded ("%xx" escapes, "+" as a blank; a malformed
// escape stays as it is) and their names matched without regard to case.
// A value that does not fit kMaxQueryValue bytes (with its NUL) counts as
// absent; a value keeps only its text before an embedded NUL.
//
// Thread-safety: pure function.
#ifndef SORVIK_WEBSERVICE_API_QUERY_H_
#define SORVIK_WEBSERVICE_API_QUERY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::ws {

inline constexpr size_t kMaxQueryValue = 16384;
inline constexpr size_t kMaxApiParameters = 100;

struct ApiQuery {
  std::string method;               // "method"; empty when absent
  bool pretty = false;              // "JSON" is exactly "pretty"
  std::vector<std::string> params;  // p1, p2, ... up to the first absent or empty one
};

ApiQuery ReadApiQuery(std::string_view query);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_API_QUERY_H_
