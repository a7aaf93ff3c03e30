#include "platform/LifeSign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

// Byte 0 is the holders' gate: one holder at a time. The start count lives
// in the object's first 8 bytes; the holder also locks the one byte at
// kIdentityBase + its start, so an observer reads who holds the sign from
// the lock it finds (one call, no read of the object that could race a new
// holder's count).
constexpr off_t kGateOffset = 0;
constexpr off_t kIdentityBase = 16;

bool LockByte(int fd, off_t offset) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The start whose identity lock some other open description holds on the
// object `fd`, or 0.
uint64_t HeldStart(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kIdentityBase + 1;
  probe.l_len = 0;  // to the end of any possible file
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_start > kIdentityBase ? static_cast<uint64_t>(probe.l_start - kIdentityBase) : 0;
}

bool SameObject(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::unique_ptr<LifeSign> LifeSign::Hold(std::string_view name) {
  std::string shmName = ShmObjectName(ObjectKind::kLifeSign, name);
  detail::UniqueFd fd(shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600));
  if (!fd.valid()) return nullptr;
  if (!LockByte(fd.get(), kGateOffset)) {
    if (errno == EACCES) errno = EAGAIN;
    return nullptr;
  }
  // Only the gate's holder reads and writes the count.
  uint64_t count = 0;
  const ssize_t got = pread(fd.get(), &count, sizeof count, 0);
  if (got != static_cast<ssize_t>(sizeof count)) count = 0;
  const uint64_t start = count + 1;
  if (pwrite(fd.get(), &start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) return nullptr;
  if (!LockByte(fd.get(), kIdentityBase + static_cast<off_t>(start))) return nullptr;
  return std::unique_ptr<LifeSign>(new LifeSign(std::string(name), std::move(shmName), fd.release(), start));
}

std::unique_ptr<LifeSign> LifeSign::Watch(std::string_view name) {
  std::string shmName = ShmObjectName(ObjectKind::kLifeSign, name);
  const int fd = shm_open(shmName.c_str(), O_RDONLY, 0);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LifeSign>(new LifeSign(std::string(name), std::move(shmName), fd, 0));
}

LifeSign::LifeSign(std::string name, std::string shmName, int fd, uint64_t start)
    : name_(std::move(name)), shmName_(std::move(shmName)), fd_(fd), start_(start) {}

LifeSign::~LifeSign() {
  // Closing the only descriptor of the open description drops its locks.
  detail::UniqueFd close(fd_);
}

uint64_t LifeSign::LiveStart() const {
  if (start_ != 0) return start_;
  {
    std::shared_lock<std::shared_mutex> lock(fdMu_);
    if (const uint64_t start = HeldStart(fd_)) return start;
  }
  // Nobody holds the object this handle has open; a holder may hold a new
  // object of the same name (the old one removed, as by a namespace clean).
  std::unique_lock<std::shared_mutex> lock(fdMu_);
  if (const uint64_t start = HeldStart(fd_)) return start;
  detail::UniqueFd fresh(shm_open(shmName_.c_str(), O_RDONLY, 0));
  if (!fresh.valid() || SameObject(fresh.get(), fd_)) return 0;
  detail::UniqueFd old(fd_);
  fd_ = fresh.release();
  return HeldStart(fd_);
}

}  // namespace sorvik::platform
