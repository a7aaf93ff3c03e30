// Replacing a whole file so that nobody ever sees half of it.
//
// The new content goes to a temporary file in the target's folder (so the
// rename stays on one file system), is flushed to the disk and is then
// renamed over the target in one step. Until that step the old file stays as
// it was; after it the file is wholly the new one. A full disk, a folder that
// is not writable or a crash mid-write therefore never leaves a truncated
// file or loses the previous one.
//
// Thread-safety: safe from any thread. Writers of one path at the same time
// each put a whole file in place; the last rename decides.
#ifndef SORVIK_PLATFORM_FILE_REPLACE_H_
#define SORVIK_PLATFORM_FILE_REPLACE_H_

#include <string>
#include <string_view>

namespace sorvik::platform {

// Makes `path` a regular file holding exactly `bytes`. An existing regular
// file keeps its permission bits; a new one gets mode 0666 less the umask.
// A symbolic link at `path` is replaced, not followed.
// Returns true once the new file is in place. Returns false, with the reason
// in errno, when the temporary file cannot be created, written or flushed,
// or the rename fails (`path` a folder, say); then nothing at `path` has
// changed and no temporary file is left behind.
bool ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_FILE_REPLACE_H_
