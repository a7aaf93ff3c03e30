/*
 * Maps a path's stat result onto Windows-style attribute flags: invalid when the path is empty or
 * missing, directory, or normal plus read-only.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sorvik::platform {

uint32_t FileAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return kInvalidFileAttributes;
  if (S_ISDIR(st.st_mode)) return kAttributeDirectory;
  uint32_t attributes = kAttributeNormal;
  // Read-only comes from whether this process may write the file, not from its mode bits alone.
  if (access(path.c_str(), W_OK) != 0) attributes |= kAttributeReadOnly;
  return attributes;
}

}  // namespace sorvik::platform
