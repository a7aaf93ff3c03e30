// Decodes standard base64 for the tests (an implementation of its own, so
// the service's encoder is checked against something else).
#ifndef SORVIK_TESTS_WEBSERVICE_SPECTRA_BASE64_DECODE_H_
#define SORVIK_TESTS_WEBSERVICE_SPECTRA_BASE64_DECODE_H_

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::test {

// The bytes of `text`, or nullopt when it is not canonical padded base64
// (any character outside the alphabet, line breaks included).
inline std::optional<std::string> Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        values[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return std::nullopt;
      const size_t pos = kAlphabet.find(c);
      if (pos == std::string::npos) return std::nullopt;
      values[k] = static_cast<int>(pos);
    }
    const unsigned bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

// The bytes as values of type T (little-endian, as on this machine).
template <typename T>
std::vector<T> ValuesOf(const std::string& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_SPECTRA_BASE64_DECODE_H_
