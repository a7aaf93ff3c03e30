// Shared pieces of the user-data tests.
#ifndef SORVIK_TESTS_ACQUISITION_USERDATA_USER_DATA_TEST_SUPPORT_H_
#define SORVIK_TESTS_ACQUISITION_USERDATA_USER_DATA_TEST_SUPPORT_H_

#include <cstring>
#include <string>
#include <vector>

#include "RequestTestSupport.h"

namespace sorvik::test {

// Descriptions as the exports take them: char[n][256].
inline std::vector<char> DescriptionArray(const std::vector<std::string>& texts) {
  std::vector<char> out(256 * texts.size(), '\0');
  for (size_t i = 0; i < texts.size(); ++i)
    std::memcpy(&out[256 * i], texts[i].data(), std::min<size_t>(texts[i].size(), 255));
  return out;
}

// Text i of a char[n][256] array.
inline std::string DescriptionAt(const std::vector<char>& array, size_t i) {
  return std::string(&array[256 * i], strnlen(&array[256 * i], 256));
}

inline std::string FieldOf(const sim::RequestRecord& r, const char* name) { return r.Field(name).value_or("<none>"); }

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_USERDATA_USER_DATA_TEST_SUPPORT_H_
