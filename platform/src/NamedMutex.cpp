#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "ShmFile.h"
#include "platform/Debug.h"
#include "platform/NoDestructor.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

// The shared page. The creator initialises the mutex and then sets ready;
// nobody touches the mutex before ready is set.
struct MutexPage {
  std::atomic<uint32_t> ready;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

constexpr uint32_t kReadyWaitMs = 2000;

bool InitialiseMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  errno = rc;
  return rc == 0;
}

// Creates the object and initialises it, or opens it and waits until its
// creator has. Returns the mapped page or null (errno set).
MutexPage* CreateOrOpenPage(const std::string& shmName) {
  bool creator = false;
  detail::UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    detail::UniqueFd made(shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (made.valid()) {
      creator = true;
      fd.reset(made.release());
      break;
    }
    if (errno != EEXIST) return nullptr;
    detail::UniqueFd opened(shm_open(shmName.c_str(), O_RDWR, 0600));
    if (opened.valid()) {
      fd.reset(opened.release());
      break;
    }
    // Removed between the two calls: try to create it again.
    if (errno != ENOENT) return nullptr;
  }
  if (!fd.valid()) return nullptr;

  // The opener may come before the creator's ftruncate; sizing twice to the
  // same size changes nothing.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) < sizeof(MutexPage) &&
      ftruncate(fd.get(), static_cast<off_t>(sizeof(MutexPage))) != 0) {
    if (creator) shm_unlink(shmName.c_str());
    return nullptr;
  }
  void* mapped = mmap(nullptr, sizeof(MutexPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) {
    if (creator) shm_unlink(shmName.c_str());
    return nullptr;
  }
  auto* page = static_cast<MutexPage*>(mapped);

  if (creator) {
    if (!InitialiseMutex(&page->mutex)) {
      const int saved = errno;
      shm_unlink(shmName.c_str());
      detail::UnmapPage(page, sizeof(MutexPage));
      errno = saved;
      return nullptr;
    }
    page->ready.store(1);
    detail::FutexWakeAll(&page->ready);
    return page;
  }
  const timespec deadline = detail::MonotonicDeadline(kReadyWaitMs);
  while (page->ready.load() == 0) {
    if (detail::FutexWait(&page->ready, 0, &deadline) == ETIMEDOUT && page->ready.load() == 0) {
      detail::UnmapPage(page, sizeof(MutexPage));
      errno = ETIMEDOUT;
      return nullptr;
    }
  }
  return page;
}

}  // namespace

// One mapping of a mutex object in this process, shared by every handle on
// its name: the robust list of a thread holds the mutex by its address, and
// recursive ownership is only counted for one address.
struct NamedMutex::Region {
  std::string shmName;
  MutexPage* page = nullptr;
  // Lock levels held by threads of this process. While it is above 0 the
  // mapping must stay, even when every handle is gone.
  std::atomic<int> held{0};

  ~Region() { detail::UnmapPage(page, sizeof(MutexPage)); }

  struct Registry {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<Region>> regions;
    std::set<std::shared_ptr<Region>> pinned;
  };
  static Registry& TheRegistry() {
    static NoDestructor<Registry> registry;  // handles may outlive other statics
    return *registry;
  }

  static std::shared_ptr<Region> Get(const std::string& shmName) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.regions.find(shmName);
    if (it != r.regions.end()) {
      if (auto region = it->second.lock()) return region;
    }
    MutexPage* page = CreateOrOpenPage(shmName);
    if (page == nullptr) return nullptr;
    auto region = std::make_shared<Region>();
    region->shmName = shmName;
    region->page = page;
    r.regions[shmName] = region;
    return region;
  }

  // Keeps the mapping of a handle closed while its mutex is held here.
  static void Release(std::shared_ptr<Region> region) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (region->held.load() > 0) {
      r.pinned.insert(region);
      return;
    }
    if (region.use_count() == 1) r.regions.erase(region->shmName);
    region.reset();  // unmaps under the lock, so Get cannot see it half gone
  }

  static void Unpin(const std::shared_ptr<Region>& region) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (region->held.load() == 0) r.pinned.erase(region);
  }
};

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(std::string_view name) {
  auto region = Region::Get(ShmObjectName(ObjectKind::kMutex, name));
  if (region == nullptr) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), std::move(region)));
}

NamedMutex::NamedMutex(std::string name, std::shared_ptr<Region> region)
    : name_(std::move(name)), region_(std::move(region)) {}

NamedMutex::~NamedMutex() { Region::Release(std::move(region_)); }

WaitStatus NamedMutex::Lock(uint32_t ms) {
  pthread_mutex_t* m = &region_->page->mutex;
  int rc;
  if (ms == kInfinite) {
    rc = pthread_mutex_lock(m);
  } else if (ms == 0) {
    rc = pthread_mutex_trylock(m);
  } else {
    const timespec deadline = detail::MonotonicDeadline(ms);
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  }
  if (rc == 0) {
    region_->held.fetch_add(1);
    return WaitStatus::kSignalled;
  }
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    region_->held.fetch_add(1);
    DebugOutput("platform: mutex " + name_ + " abandoned by its previous owner\n");
    return WaitStatus::kAbandoned;
  }
  errno = rc;
  return (rc == ETIMEDOUT || rc == EBUSY) ? WaitStatus::kTimeout : WaitStatus::kFailed;
}

bool NamedMutex::Unlock() {
  const int rc = pthread_mutex_unlock(&region_->page->mutex);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  if (region_->held.fetch_sub(1) == 1) Region::Unpin(region_);
  return true;
}

}  // namespace sorvik::platform
