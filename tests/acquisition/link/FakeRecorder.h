// An in-process recorder for the link's fault cases: holds the recorder's
// life sign and makes the descriptor mapping and the state events itself, so
// a test decides exactly what the
// library finds (a mapping missing, a view still in use, a first cycle that
// blocks). The full recorder behaviour is the stand-in's, in its own process.
#ifndef SORVIK_TESTS_ACQUISITION_LINK_FAKE_RECORDER_H_
#define SORVIK_TESTS_ACQUISITION_LINK_FAKE_RECORDER_H_

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SorvikRecords.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"

namespace sorvik::test {

class FakeRecorder {
 public:
  FakeRecorder() {
    alive_ = platform::LifeSign::Hold("SORVIKSorvikRecorderLifeSign");
    present_ = platform::NamedEvent::CreateOrOpen("SORVIKSorvikRecorderPresent");
    active_ = platform::NamedEvent::CreateOrOpen("SORVIKDataAcquisitionIsActive");
    mapped_ = platform::NamedEvent::CreateOrOpen("SORVIKSharedMemoryMapped");
    mutex_ = platform::NamedMutex::CreateOrOpen("SORVIKSharedMemoryDescriptorExclusiveAccess");
    descriptor_ = platform::SharedMapping::Create("SORVIKSharedMemoryDescriptor", sizeof(SharedMemoryDescriptor));
  }
  ~FakeRecorder() {
    // Events outlive their handles; the next test of this process starts clear.
    if (present_) present_->Reset();
    if (active_) active_->Reset();
    if (mapped_) mapped_->Reset();
    for (auto& m : mappings_) m->Unlink();
    if (descriptor_) descriptor_->Unlink();
  }
  FakeRecorder(const FakeRecorder&) = delete;
  FakeRecorder& operator=(const FakeRecorder&) = delete;

  bool ok() const { return alive_ && present_ && active_ && mapped_ && mutex_ && descriptor_; }

  void Present(bool on) { on ? present_->Set() : present_->Reset(); }
  // Ends this life of the recorder (as a kill does) or begins the next one;
  // the presence event stays as it is.
  void Alive(bool on) { alive_ = on ? platform::LifeSign::Hold("SORVIKSorvikRecorderLifeSign") : nullptr; }
  void Active(bool on) { on ? active_->Set() : active_->Reset(); }
  void Mapped(bool on) { on ? mapped_->Set() : mapped_->Reset(); }

  // Changes the descriptor under its mutex. The fake keeps no view between
  // edits, so every view of a mapping in this process is the library's.
  void Edit(const std::function<void(SharedMemoryDescriptor&)>& fn) {
    if (!platform::Acquired(mutex_->Lock(5000))) return;
    if (void* view = descriptor_->Map()) fn(*static_cast<SharedMemoryDescriptor*>(view));
    descriptor_->Unmap();
    mutex_->Unlock();
  }

  // Creates an acquisition mapping of `size` zero bytes (no view kept).
  bool Make(const std::string& name, size_t size) {
    auto m = platform::SharedMapping::Create(name, size);
    if (!m) return false;
    mappings_.push_back(std::move(m));
    return true;
  }

 private:
  std::unique_ptr<platform::LifeSign> alive_;
  std::unique_ptr<platform::NamedEvent> present_, active_, mapped_;
  std::unique_ptr<platform::NamedMutex> mutex_;
  std::unique_ptr<platform::SharedMapping> descriptor_;
  std::vector<std::unique_ptr<platform::SharedMapping>> mappings_;
};

// Whether this process has a view of mapping `name` (its /dev/shm object).
inline bool MappedInProcess(const std::string& name) {
  const std::string object = platform::ShmObjectName(platform::ObjectKind::kMapping, name);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find(object);
    if (at == std::string::npos) continue;
    const size_t end = at + object.size();
    // The object itself, not one whose name merely begins the same way.
    if (end == line.size() || line[end] == ' ') return true;
  }
  return false;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_LINK_FAKE_RECORDER_H_
