#include "platform/LifeSign.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "ShmFile.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {

// The start of the object, shared by the holders and the observers.
struct LifeSign::Page {
  // Starts counted so far; only the gate's holder writes it, before it sets
  // the word, so while the word says alive it is the holder's start.
  std::atomic<uint64_t> count;
  // The TID of the holder's keeper thread while the holder lives, else 0 or
  // FUTEX_OWNER_DIED (set by the kernel when that thread ended unannounced).
  std::atomic<uint32_t> word;
  uint32_t reserved;

  // The holder's start when the word says a holder lives, else 0. The count
  // is read on both sides of the word, so a new holder's word is never paired
  // with an old start (counts only grow within an object).
  uint64_t WordStart() const {
    const uint64_t before = count.load(std::memory_order_acquire);
    const uint32_t tid = word.load(std::memory_order_acquire) & FUTEX_TID_MASK;
    const uint64_t after = count.load(std::memory_order_acquire);
    return tid != 0 && before == after ? before : 0;
  }
};

void LifeSign::Unmap::operator()(const Page* page) const { detail::UnmapPage(const_cast<Page*>(page), sizeof(Page)); }

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the page is read by other processes");

// Byte 0 is the holders' gate: one holder at a time. The start count lives
// in the object's first 8 bytes; the holder also locks the one byte at
// kIdentityBase + its start, so an observer reads who holds the sign from
// the lock it finds (one call, no read of the object that could race a new
// holder's count). Observers ask the locks only when the page's word does
// not say alive.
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

// A thread that lists the page's word as its only robust futex and writes
// its TID there, then waits until the sign is given up. When the process
// ends (SIGKILL, exit, exec) the kernel walks the list as the thread ends
// and replaces the TID with FUTEX_OWNER_DIED, before the process's locks are
// dropped.
class LifeSign::Keeper {
 public:
  // Returns once the word says alive, or once the thread found that the
  // kernel cannot list it (the word then stays as it was: not alive).
  explicit Keeper(std::atomic<uint32_t>* word) : word_(word) {
    // Signals go to the holder's own threads, never to this one.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  // False in a fork of the holder's process: the thread is not there.
  bool InItsProcess() const { return getpid() == process_; }
  // Clears the word and ends the thread.
  ~Keeper() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    // The list glibc registered for this thread, put back before it ends.
    robust_list_head* own = nullptr;
    size_t ownSize = 0;
    robust_list_head head{};
    robust_list entry{};
    head.list.next = &entry;
    entry.next = &head.list;
    head.futex_offset = static_cast<long>(reinterpret_cast<uintptr_t>(word_) - reinterpret_cast<uintptr_t>(&entry));
    head.list_op_pending = nullptr;
    const bool listed =
        syscall(SYS_get_robust_list, 0, &own, &ownSize) == 0 && syscall(SYS_set_robust_list, &head, sizeof head) == 0;
    // Listed first, so no moment has a TID in the word the kernel would not clear.
    if (listed) word_->store(static_cast<uint32_t>(gettid()) & FUTEX_TID_MASK, std::memory_order_release);
    std::unique_lock<std::mutex> lock(mu_);
    ready_ = true;
    cv_.notify_all();
    // Waits for the sign's whole life; the holder's destructor ends it.
    cv_.wait(lock, [&] { return stop_; });
    if (listed) {
      // Cleared before the list goes, and before the holder drops its locks.
      word_->store(0, std::memory_order_release);
      syscall(SYS_set_robust_list, own, sizeof head);
    }
  }

  std::atomic<uint32_t>* word_;
  const pid_t process_ = getpid();
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool stop_ = false;
  std::thread thread_;
};

std::unique_ptr<LifeSign> LifeSign::Hold(std::string_view name) {
  std::string shmName = ShmObjectName(ObjectKind::kLifeSign, name);
  detail::UniqueFd fd(shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600));
  if (!fd.valid()) return nullptr;
  if (!LockByte(fd.get(), kGateOffset)) {
    if (errno == EACCES) errno = EAGAIN;
    return nullptr;
  }
  // Only the gate's holder sizes the object and writes the count.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) < sizeof(Page) && ftruncate(fd.get(), sizeof(Page)) != 0) return nullptr;
  void* mapped = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return nullptr;
  PageMap map(static_cast<Page*>(mapped));
  Page* page = static_cast<Page*>(mapped);
  // A word left saying alive (a holder whose descriptor was closed behind
  // its back) must not vouch for this holder.
  page->word.store(0, std::memory_order_release);
  const uint64_t start = page->count.load(std::memory_order_relaxed) + 1;
  page->count.store(start, std::memory_order_release);
  if (!LockByte(fd.get(), kIdentityBase + static_cast<off_t>(start))) return nullptr;
  std::unique_ptr<LifeSign> sign(new LifeSign(std::string(name), std::move(shmName), fd.release(), start));
  sign->page_ = std::move(map);
  try {
    sign->keeper_ = std::make_unique<Keeper>(&page->word);
  } catch (const std::system_error&) {
    // No thread to spare: observers still find the holder by its lock.
  }
  return sign;
}

std::unique_ptr<LifeSign> LifeSign::Watch(std::string_view name) {
  std::string shmName = ShmObjectName(ObjectKind::kLifeSign, name);
  const int fd = shm_open(shmName.c_str(), O_RDONLY, 0);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LifeSign>(new LifeSign(std::string(name), std::move(shmName), fd, 0));
}

LifeSign::LifeSign(std::string name, std::string shmName, int fd, uint64_t start)
    : name_(std::move(name)), shmName_(std::move(shmName)), fd_(fd), start_(start) {}

// The observer's read-only map of the page of `fd`'s object, or null while
// the object is too small to hold it (a holder still starting).
LifeSign::PageMap LifeSign::MapView(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < sizeof(Page)) return nullptr;
  void* mapped = mmap(nullptr, sizeof(Page), PROT_READ, MAP_SHARED, fd, 0);
  return PageMap(mapped == MAP_FAILED ? nullptr : static_cast<const Page*>(mapped));
}

LifeSign::~LifeSign() {
  // A fork's copy leaves the holder's word and the copied thread state alone
  // (its condition variable still counts the holder's waiting thread).
  if (keeper_ && !keeper_->InItsProcess()) static_cast<void>(keeper_.release());
  // The word is cleared before the locks go, so no observer trusts it after.
  keeper_.reset();
  page_.reset();
  view_.reset();
  // Closing the only descriptor of the open description drops its locks.
  detail::UniqueFd close(fd_);
}

uint64_t LifeSign::LiveStart() const {
  if (start_ != 0) return start_;
  {
    std::shared_lock<std::shared_mutex> lock(fdMu_);
    if (view_ != nullptr) {
      if (const uint64_t start = view_->WordStart()) return start;
      // The word does not say alive; the lock has the last word (a holder
      // that could not list it, or one whose process forked).
      if (const uint64_t start = HeldStart(fd_)) return start;
    }
  }
  std::unique_lock<std::shared_mutex> lock(fdMu_);
  if (view_ == nullptr) view_ = MapView(fd_);
  if (view_ != nullptr) {
    if (const uint64_t start = view_->WordStart()) return start;
  }
  if (const uint64_t start = HeldStart(fd_)) return start;
  // Nobody holds the object this handle has open; a holder may hold a new
  // object of the same name (the old one removed, as by a namespace clean).
  detail::UniqueFd fresh(shm_open(shmName_.c_str(), O_RDONLY, 0));
  if (!fresh.valid() || SameObject(fresh.get(), fd_)) return 0;
  detail::UniqueFd old(fd_);
  fd_ = fresh.release();
  view_ = MapView(fd_);
  if (view_ != nullptr) {
    if (const uint64_t start = view_->WordStart()) return start;
  }
  return HeldStart(fd_);
}

}  // namespace sorvik::platform
