/*
 * Publishes, per registered location, a shared block of doubles (the element count, then the
 * values), a block of fixed 256-byte text records after an int32 count, and optionally a named
 * mutex. A watcher thread started by the constructor looks every millisecond at each source whose
 * last description is the flag description. Locking that source's mutex without waiting, it clears
 * a raised last value once it has stayed raised for the configured delay, counting each clear. mu_
 * guards the map and settings shared by calls and the watcher.
 */
#include "RegisteredSources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Time.h"

namespace sorvik::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Each record holds at most 255 text bytes followed by zeros.
constexpr size_t kDescriptionBytes = 256;
constexpr std::string_view kFlagDescription = "pending changes flag";

// Returns a zero-filled block of exactly size bytes, or nullptr with error set.
std::unique_ptr<platform::SharedMapping> MakeBlock(const std::string& name, size_t size, std::string* error) {
  // A block left from an earlier source of the same name is not reused.
  platform::SharedMapping::UnlinkName(name);
  auto block = platform::SharedMapping::Create(name, size);
  // Resized only when the existing object's size differs.
  if (!block || (block->ObjectSize() != size && !block->Resize(size)) || block->Map() == nullptr) {
    *error = "cannot make " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  std::memset(block->view(), 0, size);
  return block;
}

}  // namespace

struct RegisteredSources::Source {
  SourceInfo info;
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::SharedMapping> values;
  std::unique_ptr<platform::SharedMapping> descriptions;
  std::optional<Clock::time_point> raisedSince;

  // Names are unlinked, so a later registration of the location finds fresh blocks.
  ~Source() {
    for (auto* block : {values.get(), descriptions.get()}) {
      if (block == nullptr) continue;
      block->Unmap();
      block->Unlink();
    }
  }
  // Skips the leading count, so Values()[k] is element k.
  double* Values() const { return reinterpret_cast<double*>(static_cast<char*>(values->view()) + sizeof(double)); }
  // Settable only with a mutex, one description per element, and the flag description last.
  bool Settable() const {
    const int32_t n = info.nbrElements;
    return mutex != nullptr && n >= 1 && static_cast<int32_t>(info.descriptions.size()) == n &&
           info.descriptions.back() == kFlagDescription;
  }
};

RegisteredSources::RegisteredSources() : watcher_([this] { Watch(); }) {}

RegisteredSources::~RegisteredSources() {
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

bool RegisteredSources::Register(const std::string& location, int32_t nbrElements, int32_t kind,
                                 int32_t compressionLevel, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  // The old source is dropped first, so a failed registration still removes it.
  sources_.erase(location);
  if (nbrElements < 1) {
    *error = "no elements";
    return false;
  }
  auto s = std::make_unique<Source>();
  s->info.location = location;
  s->info.nbrElements = nbrElements;
  s->info.kind = kind;
  s->info.compressionLevel = compressionLevel;
  const size_t n = static_cast<size_t>(nbrElements);
  // Three elements give 32 bytes of values and 4 + 768 bytes of descriptions.
  s->values = MakeBlock(location + "SharedMemory", sizeof(double) * (n + 1), error);
  if (!s->values) return false;
  s->descriptions = MakeBlock(location + "DescSharedMemory", sizeof(int32_t) + kDescriptionBytes * n, error);
  if (!s->descriptions) return false;
  const double count = static_cast<double>(nbrElements);
  std::memcpy(s->values->view(), &count, sizeof count);
  std::memcpy(s->descriptions->view(), &nbrElements, sizeof nbrElements);
  // Read at registration, so later SetNoMutex calls do not change existing sources; a source
  // without a mutex is never settable.
  if (!noMutex_) {
    s->mutex = platform::NamedMutex::CreateOrOpen(location + "Mutex");
    if (!s->mutex) {
      *error = "cannot make " + location + "Mutex: " + std::strerror(errno);
      return false;
    }
  }
  sources_[location] = std::move(s);
  return true;
}

bool RegisteredSources::SetDescription(const std::string& location, int32_t index, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sources_.find(location);
  if (it == sources_.end() || index < 0 || index >= it->second->info.nbrElements) return false;
  Source& s = *it->second;
  char* record = static_cast<char*>(s.descriptions->view()) + sizeof(int32_t) + kDescriptionBytes * index;
  std::memset(record, 0, kDescriptionBytes);
  std::memcpy(record, text.data(), std::min(text.size(), kDescriptionBytes - 1));
  // Descriptions not yet set stay empty strings, which keeps Settable false until all are set.
  if (static_cast<int32_t>(s.info.descriptions.size()) <= index) s.info.descriptions.resize(index + 1);
  s.info.descriptions[index] = text;
  return true;
}

bool RegisteredSources::Unregister(const std::string& location) {
  std::lock_guard<std::mutex> lock(mu_);
  return sources_.erase(location) > 0;
}

std::vector<SourceInfo> RegisteredSources::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SourceInfo> out;
  for (const auto& [name, s] : sources_) out.push_back(s->info);
  return out;
}

std::optional<SourceInfo> RegisteredSources::Find(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sources_.find(location);
  if (it == sources_.end()) return std::nullopt;
  return it->second->info;
}

void RegisteredSources::SetFlagDelay(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard<std::mutex> lock(mu_);
  flagDelay_ = delay;
}

void RegisteredSources::SetNoMutex(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  noMutex_ = on;
}

void RegisteredSources::Watch() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& entry : sources_) {
        Source* s = entry.second.get();
        if (!s->Settable()) continue;
        // Never wait here: a client holding the mutex is looked at next time.
        if (!platform::Acquired(s->mutex->Lock(0))) continue;
        const int32_t n = s->info.nbrElements;
        double* values = s->Values();
        // The last element is the pending changes flag; 0 means lowered.
        if (values[n - 1] == 0.0) {
          s->raisedSince.reset();
        } else {
          if (!s->raisedSince) s->raisedSince = Clock::now();
          // Without a delay a raised flag is never cleared; with 100 ms it is cleared on the first
          // pass 100 ms after it was first seen raised.
          if (flagDelay_ && Clock::now() - *s->raisedSince >= *flagDelay_) {
            values[n - 1] = 0.0;
            s->raisedSince.reset();
            ++flagsTaken_;
          }
        }
        s->mutex->Unlock();
      }
    }
    platform::Sleep(1);
  }
}

}  // namespace sorvik::sim
