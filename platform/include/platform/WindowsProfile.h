// The Windows profile (win.ini) of this port.
//
// The profile is an ini file named by the environment variable
// SORVIK_WIN_INI (none by default, so every key reads as missing). Section
// and key names match without regard to case, as in win.ini. The setting and
// the file are read on every call, so a change shows at the next lookup.
//
// Thread-safety: safe from any number of threads; nothing is cached.
#ifndef SORVIK_PLATFORM_WINDOWS_PROFILE_H_
#define SORVIK_PLATFORM_WINDOWS_PROFILE_H_

#include <string>
#include <string_view>

namespace sorvik::platform {

// The value of `key` in `section`, whole (never cut to a buffer size). Returns
// `fallback` when SORVIK_WIN_INI is unset or empty, the file cannot be read or
// parsed, or the key is missing. A key that is present with an empty value
// gives the empty text.
std::string ProfileString(std::string_view section, std::string_view key, std::string_view fallback);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_WINDOWS_PROFILE_H_
