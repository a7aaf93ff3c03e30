// Writing a whole file without following a symbolic link.
//
// Files written into folders that other users or programs share (a search
// program's working folder, say) must not be redirected: a symbolic link
// planted under the file's name could otherwise aim the write at any file
// the caller may change.
#ifndef SORVIK_PLATFORM_FILE_WRITE_H_
#define SORVIK_PLATFORM_FILE_WRITE_H_

#include <string>
#include <string_view>

namespace sorvik::platform {

// Creates `path` (mode 0644 before the umask) or empties an existing regular
// file, and writes `bytes` to it. Returns true when every byte was written.
// Returns false, leaving the reason in errno, when the last component of
// `path` is a symbolic link (ELOOP; the link and its target stay untouched),
// when it is not a regular file, or when the file cannot be opened or
// written.
bool WriteFileNoFollow(const std::string& path, std::string_view bytes);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_FILE_WRITE_H_
