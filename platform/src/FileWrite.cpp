#include "platform/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ShmFile.h"

namespace sorvik::platform {

bool WriteFileNoFollow(const std::string& path, std::string_view bytes) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open;
  // the type check below then refuses it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  // Emptied only once it is known to be a regular file of its own.
  ok = ok && ftruncate(fd, 0) == 0 && detail::WriteAll(fd, bytes);
  const int savedErrno = errno;
  if (close(fd) != 0 && ok) return false;
  errno = savedErrno;
  return ok;
}

}  // namespace sorvik::platform
