/*
 * Writes an upload into a temporary file and then moves it under its final name, with every open,
 * unlink and rename done relative to one open descriptor of the folder. Create opens that folder
 * and makes an exclusive temporary file in it. Append gathers bytes in pending_ and writes them
 * out in blocks through WriteAll. Commit writes what is left, closes the file and renames it. The
 * destructor removes the temporary file unless the rename succeeded, and ErrnoKeeper keeps the
 * errno of a failure while the cleanup calls run.
 */
#include "pages/UploadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sorvik::ws {
namespace {

constexpr int kTempNameAttempts = 100;

// Shared by all threads of the process; fetch_add gives each call its own value, and the pid keeps
// names apart between processes, e.g. pid 4242 gives ".upload-4242-0", then ".upload-4242-1".
std::atomic<uint64_t> g_tempCounter{0};

std::string NextTempName() {
  return ".upload-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
}

// Keeps errno across cleanup calls that may change it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace

std::unique_ptr<UploadFile> UploadFile::Create(const std::string& folder) {
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return nullptr;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = NextTempName();
    // O_EXCL: a name left by another process (or planted) is never reused.
    const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<UploadFile>(new UploadFile(folderFd, fd, std::move(name)));
    // Only a name clash leads to another try; any other error ends the loop, and that errno
    // survives the close below.
    if (errno != EEXIST) break;
  }
  ErrnoKeeper keep;
  close(folderFd);
  return nullptr;
}

UploadFile::UploadFile(int folderFd, int fd, std::string tempName)
    : folderFd_(folderFd), fd_(fd), tempName_(std::move(tempName)) {
  pending_.reserve(kWriteBlock);
}

UploadFile::~UploadFile() {
  ErrnoKeeper keep;
  if (fd_ >= 0) close(fd_);
  // The name is resolved through folderFd_, so this removes the file in the folder that Create
  // opened.
  if (!committed_) unlinkat(folderFd_, tempName_.c_str(), 0);
  close(folderFd_);
}

bool UploadFile::Append(const char* data, size_t size) {
  // Buffered bytes are written before new ones that would overflow the block, which keeps the
  // order. For example, 200 KiB pending plus 100 KiB (300 KiB in all) flushes, then buffers the
  // 100 KiB.
  if (pending_.size() + size > kWriteBlock && !Flush()) return false;
  if (size >= kWriteBlock) {
    if (!WriteAll(data, size)) return false;
  } else {
    pending_.append(data, size);
  }
  size_ += size;
  return true;
}

bool UploadFile::Flush() {
  const bool ok = WriteAll(pending_.data(), pending_.size());
  // Cleared even when the write failed; the file is then of no use anyway.
  pending_.clear();
  return ok;
}

bool UploadFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes is reported as EIO, so callers always find a reason in errno.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool UploadFile::Commit(const std::string& name) {
  if (fd_ < 0) {
    errno = EINVAL;
    return false;
  }
  const bool flushed = Flush();
  const int flushErrno = errno;
  // A write error that shows only at close must not be taken for a whole file.
  const int closed = close(fd_);
  // With fd_ at -1, a second Commit fails with EINVAL and the destructor skips the close.
  fd_ = -1;
  if (!flushed) {
    errno = flushErrno;
    return false;
  }
  if (closed != 0) return false;
  committed_ = renameat(folderFd_, tempName_.c_str(), folderFd_, name.c_str()) == 0;
  return committed_;
}

}  // namespace sorvik::ws
