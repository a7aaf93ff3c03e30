// File and folder tests.
#ifndef SORVIK_PLATFORM_FILES_H_
#define SORVIK_PLATFORM_FILES_H_

#include <cstdint>
#include <string>

namespace sorvik::platform {

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;

// Attribute bits of `path`: kAttributeDirectory for a folder, kAttributeNormal
// for anything else (plus kAttributeReadOnly when not writable), or
// kInvalidFileAttributes when the path cannot be examined (errno set).
uint32_t FileAttributes(const std::string& path);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_FILES_H_
