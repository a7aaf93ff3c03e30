/*
 * Wraps a named POSIX shared-memory object through the descriptor it keeps open. Create makes the
 * object with the given size, or opens an existing one, while Open only opens. Map maps the
 * object's size at that moment and caches the view until Unmap. Resize changes the object but not
 * a view already made, so a caller unmaps and maps again to see the new size. Unlink removes the
 * name, and the descriptor and any view stay usable.
 */
#include "platform/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

void Store(MapResult* result, MapResult value) {
  if (result != nullptr) *result = value;
}

}  // namespace

std::unique_ptr<SharedMapping> SharedMapping::Create(std::string_view name, size_t size, MapResult* result) {
  // Stored first so that every early return below leaves kFailed.
  Store(result, MapResult::kFailed);
  std::string shmName = ShmObjectName(ObjectKind::kMapping, name);
  detail::UniqueFd fd;
  // Another process may unlink the object between the failed exclusive create and the plain open;
  // the loop retries up to 100 times.
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    detail::UniqueFd made(shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (made.valid()) {
      // Only a new object gets the size; an existing one keeps its own.
      if (ftruncate(made.get(), static_cast<off_t>(size)) != 0) {
        const int saved = errno;
        shm_unlink(shmName.c_str());
        errno = saved;
        return nullptr;
      }
      fd.reset(made.release());
      break;
    }
    if (errno != EEXIST) return nullptr;
    // The mode is ignored when opening; the object keeps the permissions its creator gave it.
    fd.reset(shm_open(shmName.c_str(), O_RDWR, 0600));
    // Removed between the two calls: try to create it again.
    if (!fd.valid() && errno != ENOENT) return nullptr;
  }
  // Still invalid after 100 lost races, so the result stays kFailed.
  if (!fd.valid()) return nullptr;
  Store(result, MapResult::kOk);
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::string(name), std::move(shmName), fd.release(), false));
}

std::unique_ptr<SharedMapping> SharedMapping::Open(std::string_view name, bool readOnly, MapResult* result) {
  std::string shmName = ShmObjectName(ObjectKind::kMapping, name);
  const int fd = shm_open(shmName.c_str(), readOnly ? O_RDONLY : O_RDWR, 0);
  if (fd < 0) {
    Store(result, errno == ENOENT ? MapResult::kNotFound : MapResult::kFailed);
    return nullptr;
  }
  Store(result, MapResult::kOk);
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::string(name), std::move(shmName), fd, readOnly));
}

SharedMapping::SharedMapping(std::string name, std::string shmName, int fd, bool readOnly)
    : name_(std::move(name)), shmName_(std::move(shmName)), fd_(fd), readOnly_(readOnly) {}

SharedMapping::~SharedMapping() {
  Unmap();
  if (fd_ >= 0) close(fd_);
}

void* SharedMapping::Map() {
  // The cached view is returned even when the object has since been resized.
  if (view_ != nullptr) return view_;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return nullptr;
  // A zero size can come from an object whose creator has not yet sized it; mmap would refuse a
  // zero length.
  if (st.st_size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* view = mmap(nullptr, size, readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  view_ = view;
  viewSize_ = size;
  return view_;
}

bool SharedMapping::Unmap() {
  if (view_ == nullptr) return false;
  if (munmap(view_, viewSize_) != 0) return false;
  view_ = nullptr;
  viewSize_ = 0;
  return true;
}

// Asks the descriptor each time, so it sees resizes made by other processes; 0 when fstat fails.
size_t SharedMapping::ObjectSize() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<size_t>(st.st_size);
}

bool SharedMapping::Resize(size_t size) { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool SharedMapping::Unlink() { return shm_unlink(shmName_.c_str()) == 0; }

bool SharedMapping::UnlinkName(std::string_view name) {
  return shm_unlink(ShmObjectName(ObjectKind::kMapping, name).c_str()) == 0;
}

}  // namespace sorvik::platform
