// The diagnostics sink: where the libraries' and the service's diagnostic
// lines go.
//
// DebugOutput writes one text per call, exactly as given (line breaks only
// where the caller put them). Texts go to the file named by SORVIK_DEBUG_LOG
// ("-" means standard error) and nowhere when it is unset; there each call
// is one line: a text without a final line break gets one. A capture hook,
// when installed, receives every text as well, exactly as given (tests
// assert on it). Registered secrets are replaced by "***" before a text
// goes anywhere.
//
// Thread-safe; texts of concurrent callers never interleave, in the file
// also not with those of other processes or of another library's sink
// writing to the same file.
#ifndef SORVIK_PLATFORM_DEBUG_H_
#define SORVIK_PLATFORM_DEBUG_H_

#include <functional>
#include <string>
#include <string_view>

namespace sorvik::platform {

void DebugOutput(std::string_view text);

using DebugHook = std::function<void(const std::string&)>;
// Installs `hook` (an empty function removes it). Returns the previous hook.
DebugHook SetDebugCaptureHook(DebugHook hook);

// Every later text has each occurrence of `secret` replaced by "***".
// Empty secrets are ignored.
void RegisterSecret(std::string secret);
void UnregisterSecret(const std::string& secret);

// `text` with every control character (bytes below 0x20, and 0x7F) replaced
// by '?'. Outside input quoted in a diagnostic line goes through it, so a
// caller's line break cannot end the line and forge the next one.
std::string LineSafe(std::string_view text);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_DEBUG_H_
