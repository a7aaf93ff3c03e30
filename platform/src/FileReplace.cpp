#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ShmFile.h"

namespace sorvik::platform {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 16;

// Gives the new file the permission bits of the file it replaces.
bool KeepMode(int fd, const std::string& path) {
  struct stat old {};
  if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  return fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    // O_EXCL | O_NOFOLLOW: a name someone planted is never written through.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    // Flushed before the rename, so a crash after it cannot leave the name
    // on a file whose data never reached the disk.
    bool ok = KeepMode(fd, path) && detail::WriteAll(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
      ok = false;
      error = errno;
    }
    if (!ok) unlink(temp.c_str());
    errno = error;
    return ok;
  }
  errno = EEXIST;
  return false;
}

}  // namespace sorvik::platform
