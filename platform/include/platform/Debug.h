// The diagnostics sink: where the libraries' and the service's diagnostic
// lines go. DebugOutput writes one text per call, exactly as given. Texts go
// to the file named by SORVIK_DEBUG_LOG ("-": standard error; unset: nowhere),
// one line per call (a text without a final line break gets one); unloading
// the library that holds the sink closes the file. Registered secrets become
// "***" before a text goes anywhere. A capture hook, when installed, gets each
// text as well, exactly as given (tests assert on it), on the thread that
// logs (library threads too) and outside the sink's lock, so it may log.
// Taking a hook out (installing another or none) waits until no other thread
// runs it, so its owner may go once that returns; a hook may take itself out.
// REQUIRES: the caller holds nothing that a running call of the hook awaits.
//
// Thread-safe; texts of concurrent callers never interleave, in the file also
// not with those of other processes or of another library's sink.
#ifndef SORVIK_PLATFORM_DEBUG_H_
#define SORVIK_PLATFORM_DEBUG_H_

#include <functional>
#include <string>
#include <string_view>

namespace sorvik::platform {

void DebugOutput(std::string_view text);

using DebugHook = std::function<void(const std::string&)>;
// Installs `hook` (empty: none); returns the previous one once no other thread runs it.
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
