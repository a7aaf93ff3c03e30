/*
 * Tracks the recorder from a background thread and keeps this process's views of its shared memory
 * in step with it. Every 5 ms the thread tests presence and, when present, the acquisition state.
 * It maps or unmaps the shared descriptor and the acquisition buffers to match, and services the
 * power supply. Lives of the recorder are told apart by the life-sign start count: the descriptor
 * and the buffers each remember the start they were mapped under, and a mismatch drops them.
 * Exports call the same tests from caller threads, so descriptorGuard_ and mapBufMutex_ are taken
 * with time limits, and a busy lock leaves the change to a later test.
 */
#include "link/UpdateThread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "common/NumberText.h"
#include "link/NamedObjects.h"
#include "link/RecorderMutexWait.h"
#include "platform/Debug.h"
#include "platform/Process.h"
#include "platform/Time.h"

namespace sorvik::acquisition {

using platform::DebugOutput;
using platform::SharedMapping;
using platform::WaitStatus;

namespace {

// The time limit for every take of mapBufMutex_. DropBuffersLocked also uses it as the longest
// wait for current buffer readers to finish.
constexpr auto kMapBufMutexWait = std::chrono::milliseconds(1000);
constexpr uint32_t kDescriptorMutexWaitMs = 500;
// How long MapBuffers waits for the recorder's shared-memory-mapped event while an acquisition is
// active.
constexpr uint32_t kMappedEventWaitMs = 1000;
// The pause between the two map attempts in AcquisitionStep.
constexpr uint32_t kMapRetryDelayMs = 1000;
// The pause between update cycles, and the step of the interruptible retry pause.
constexpr uint32_t kCycleMs = 5;
// How long a map or unmap of the descriptor waits for current users of the
// view before it leaves the change to the next presence test.
constexpr auto kDescriptorGuardWait = std::chrono::milliseconds(100);

// A null event counts as not set, so a handle that failed to open reads as "absent" or "inactive".
bool IsSet(platform::NamedEvent* event) { return event != nullptr && event->Wait(0) == WaitStatus::kSignalled; }

// Opens and maps one read-only acquisition mapping; appends the failure text
// of the open or the map to `failed`.
void* MapSingle(std::unique_ptr<SharedMapping>& mapping, const char* name, const char* openFailure,
                const char* mapFailure, std::string& failed) {
  // On a failed map the mapping is reset. A non-null mapping is therefore always paired with a
  // non-null view, and the failure texts accumulate into one list in `failed`.
  mapping = SharedMapping::Open(name, true);
  if (!mapping) {
    failed += openFailure;
    return nullptr;
  }
  void* view = mapping->Map();
  if (view == nullptr) {
    mapping.reset();
    failed += mapFailure;
  }
  return view;
}

}  // namespace

UpdateThread::UpdateThread() : UpdateThread(Options{}) {}

// All four named handles are opened before the thread starts, because Execute() reads them from
// its first cycle.
UpdateThread::UpdateThread(Options options) {
  descriptorMutex_ = platform::NamedMutex::CreateOrOpen(kDescriptorMutexName);
  recorderPresentEvent_ = platform::NamedEvent::CreateOrOpen(kRecorderPresentEventName);
  acquisitionActiveEvent_ =
      platform::NamedEvent::CreateOrOpen(NamedObjects::EventName(EventId::kDataAcquisitionIsActive));
  sharedMemoryMappedEvent_ = platform::NamedEvent::CreateOrOpen(kSharedMemoryMappedEventName);

  thread_ = std::thread([this] { Execute(); });

  // A first cycle that hangs must not hang the caller's initialisation.
  const uint32_t start = platform::TickCount();
  // The loop polls every 1 ms until the first cycle sets started_ or the thread exits. When the
  // limit passes it logs and returns with the thread still running.
  while (!started_ && !exited_) {
    if (platform::TickCount() - start >= options.startWaitLimitMs) {
      DebugOutput("SorvikDll::UpdateThread: update thread did not start within " + ToString(options.startWaitLimitMs) +
                  " ms\n");
      break;
    }
    platform::Sleep(1);
  }
}

// Setting stop_ and joining first means the thread no longer touches any mapping. Buffers, retired
// views included whatever keepMapped_ says, are then released under mapBufMutex_, and the
// descriptor under an exclusive guard. The named handles are reset last.
UpdateThread::~UpdateThread() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  powerSupply_.Teardown();
  {
    std::lock_guard<std::recursive_timed_mutex> lock(mapBufMutex_);
    ReleaseBuffers();
    ReleaseRetired();
    buffersMapped_ = false;
  }
  {
    std::unique_lock<std::shared_timed_mutex> lock(descriptorGuard_);
    UnmapDescriptorLocked();
  }
  recorderPresentEvent_.reset();
  acquisitionActiveEvent_.reset();
  sharedMemoryMappedEvent_.reset();
  descriptorMutex_.reset();
}

// threadId_ is recorded before the loop, so it is set before any cycle runs.
void UpdateThread::Execute() {
  threadId_ = platform::CurrentThreadId();
  while (!stop_) {
    try {
      if (CheckRecorderPresent()) AcquisitionStep(true);
      // started_ is set after the first cycle whether or not the recorder was present or the cycle
      // threw, so the constructor's wait always ends once a cycle completes.
      started_ = true;
      powerSupply_.Service();
    } catch (const std::exception& e) {
      // One bad cycle must not end the thread (nor the process).
      started_ = true;
      DebugOutput(std::string("SorvikDll::UpdateThread: exception: ") + e.what() + "\n");
    }
    // stop_ is tested once per loop, so the destructor's join waits for the current cycle plus at
    // most one 5 ms sleep.
    platform::Sleep(kCycleMs);
  }
  DebugOutput("SorvikDll::UpdateThread leaving execute()\n");
  exited_ = true;
}

// ---------------------------------------------------------------------------
// Descriptor

bool UpdateThread::CheckRecorderPresent() {
  // Presence needs the event set and a non-zero life start. The exchange publishes the current
  // start in recorderStart_ for DescriptorView. For example: the event is set, the sign reports 0,
  // and the earlier start was 7. That logs the message, unmaps the descriptor and returns false.
  const bool eventSet = IsSet(recorderPresentEvent_.get());
  const uint64_t start = eventSet ? LiveRecorderStart() : 0;
  const uint64_t before = recorderStart_.exchange(start);
  if (eventSet && start == 0 && before != 0) {
    DebugOutput("SorvikDll::UpdateThread: SorvikRec ended without clearing its presence\n");
  }
  // Buffers from an earlier life are dropped on every presence test, whichever thread runs it.
  if (buffersMapped_ && !BuffersCurrent()) DropStaleBuffers();

  if (start != 0) {
    // If the descriptor was mapped under start 5 and the live start is now 6, it is unmapped and,
    // in the same call, mapped again. If the unmap found the guard busy, descriptorMapped_ stays
    // true and the remap waits for a later test.
    if (descriptorMapped_ && descriptorStart_ != start) {
      DebugOutput("SorvikDll::UpdateThread: SorvikRec was restarted\n");
      UnmapDescriptor();
    }
    if (!descriptorMapped_) {
      switch (MapDescriptor()) {
        case MapOutcome::kMapped:
          DebugOutput("SorvikDll::UpdateThread: SorvikRec detected and descriptor mapped\n");
          break;
        case MapOutcome::kFailed:
          DebugOutput("SorvikDll::UpdateThread: Error mapping shared memory descriptor\n");
          break;
        case MapOutcome::kAlreadyMapped:
        // These two outcomes are not logged: another thread already mapped the descriptor, or a
        // user of the view held the guard past the time limit.
        case MapOutcome::kBusy:
          break;
      }
    }
    return true;
  }
  if (descriptorMapped_) UnmapDescriptor();
  return false;
}

void UpdateThread::UnmapDescriptor() {
  std::unique_lock<std::shared_timed_mutex> lock(descriptorGuard_, std::defer_lock);
  if (!lock.try_lock_for(kDescriptorGuardWait)) return;  // in use; a later test unmaps
  if (!descriptorMapped_) return;                        // another thread was first
  // A failed Unmap() is only logged. The fields stay as they were, so a later test tries again.
  if (descriptorView_ == nullptr || !descriptorMapping_ || !descriptorMapping_->Unmap()) {
    DebugOutput("SorvikDll::UpdateThread: problem detected while unmapping descriptor\n");
    return;
  }
  UnmapDescriptorLocked();
  DebugOutput("SorvikDll::UpdateThread: Shared memory descriptor unmapped\n");
}

// Gives 0 while no life sign can be watched, and otherwise the sign's LiveStart(). Once Watch()
// succeeds, the pointer is published in lifeSignView_, and later calls skip the mutex.
uint64_t UpdateThread::LiveRecorderStart() {
  platform::LifeSign* sign = lifeSignView_.load();
  if (sign == nullptr) {
    // The sign exists once a recorder has run in the namespace.
    std::lock_guard<std::mutex> lock(lifeSignMu_);
    // The test is repeated under the mutex because another thread may have made the watch between
    // the atomic load and taking the lock.
    if (!lifeSign_) lifeSign_ = platform::LifeSign::Watch(kRecorderLifeSignName);
    sign = lifeSign_.get();
    if (sign == nullptr) return 0;
    lifeSignView_ = sign;
  }
  return sign->LiveStart();
}

UpdateThread::MapOutcome UpdateThread::MapDescriptor() {
  std::unique_lock<std::shared_timed_mutex> lock(descriptorGuard_, std::defer_lock);
  if (!lock.try_lock_for(kDescriptorGuardWait)) return MapOutcome::kBusy;
  // descriptorMapped_ is checked again under the guard, since another thread may have mapped the
  // descriptor while this one waited.
  if (descriptorMapped_) return MapOutcome::kAlreadyMapped;
  return MapDescriptorLocked() ? MapOutcome::kMapped : MapOutcome::kFailed;
}

bool UpdateThread::MapDescriptorLocked() {
  auto mapping = SharedMapping::Open(kDescriptorMappingName, false);
  if (!mapping) {
    const int error = errno;
    DebugOutput("SorvikDll::UpdateThread: Could not open shared memory descriptor. LastError: " + ToString(error) +
                "\n");
    return false;
  }
  void* view = mapping->Map();
  // A mapping too short for the record is treated as a map failure with EINVAL, so the log shows a
  // reason. The local mapping is then discarded on return.
  if (view != nullptr && mapping->MappedSize() < sizeof(SharedMemoryDescriptor)) {
    // Too short to hold the record: reading it would run past the mapping.
    view = nullptr;
    errno = EINVAL;
  }
  if (view == nullptr) {
    const int error = errno;
    DebugOutput("SorvikDll::UpdateThread: Could not map shared memory descriptor. LastError: " + ToString(error) +
                "\n");
    return false;
  }
  descriptorMapping_ = std::move(mapping);
  descriptorView_ = static_cast<SharedMemoryDescriptor*>(view);
  // The life is taken from the life sign at map time. CheckRecorderPresent and DescriptorView
  // later compare it with recorderStart_.
  descriptorStart_ = LiveRecorderStart();
  descriptorMapped_ = true;
  return true;
}

void UpdateThread::UnmapDescriptorLocked() {
  descriptorView_ = nullptr;
  descriptorMapping_.reset();
  descriptorStart_ = 0;
  descriptorMapped_ = false;
}

// Maps the descriptor if needed, then copies it while holding both descriptorGuard_ and the
// recorder's descriptor mutex. It returns kFailed when no view may be handed out or the mutex
// handle is missing, and kRecorderGone when the view's life ends during the wait.
UpdateThread::Copy UpdateThread::GetDescriptor(SharedMemoryDescriptor* out) {
  if (!descriptorMapped_ && MapDescriptor() == MapOutcome::kFailed) {
    DebugOutput("SorvikDll::UpdateThread::GetDescriptor failed to map shared memory descriptor\n");
  }
  DescriptorView view(*this);
  if (!view || !descriptorMutex_) return Copy::kFailed;
  // A copy taken after its recorder died would pass its last values off as
  // a live recorder's.
  switch (LockWhileRecorderLives(*this, view.life(), *descriptorMutex_, kDescriptorMutexWaitMs)) {
    case RecorderMutexWait::kHeld:
      break;
    case RecorderMutexWait::kRecorderGone:
      return Copy::kRecorderGone;
    default:
      return Copy::kFailed;
  }
  std::memcpy(out, view.get(), sizeof(SharedMemoryDescriptor));
  // The named mutex is unlocked right after the copy. DescriptorView keeps descriptorGuard_ until
  // the function returns.
  descriptorMutex_->Unlock();
  return Copy::kCopied;
}

UpdateThread::DescriptorView::DescriptorView(UpdateThread& context) : lock_(context.descriptorGuard_) {
  // A view of a recorder that is gone, or of an earlier life of it, is not
  // handed out even before the next presence test lets it go.
  const uint64_t start = context.descriptorStart_;
  // The view is handed out only when its mapping life equals the start last published by the
  // presence test. For example, if it was mapped under 5 and a test has since seen 6, the view is
  // null. A start of 0 means nothing is mapped.
  if (start != 0 && start == context.recorderStart_) {
    view_ = context.descriptorView_;
    life_ = start;
  } else {
    view_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Acquisition buffers

bool UpdateThread::CheckAcquisitionActive() { return AcquisitionStep(false); }

// Returns the acquisition event's state, not whether mapping worked. When active and unmapped, it
// tries once, pauses 1000 ms and tries again. When inactive, it unmaps, which keeps the buffers if
// they are held.
bool UpdateThread::AcquisitionStep(bool onUpdateThread) {
  const bool active = IsSet(acquisitionActiveEvent_.get());
  if (active) {
    if (!buffersMapped_ && !MapBuffers()) {
      if (onUpdateThread) {
        // The thread's retry pause ends early when the library is cleaned up.
        const uint32_t start = platform::TickCount();
        while (!stop_ && platform::TickCount() - start < kMapRetryDelayMs) platform::Sleep(kCycleMs);
      } else {
        // Caller threads have no stop_ to watch, so they sleep the full pause.
        platform::Sleep(kMapRetryDelayMs);
      }
      // A second failure is only logged, and the step still reports the acquisition as active.
      if (!MapBuffers()) DebugOutput("SorvikDll::UpdateThread::UpdateThread Unable to map acquisition buffers.\n");
    }
  } else if (buffersMapped_ && !UnMapBuffers()) {
    DebugOutput("SorvikDll::UpdateThread: problem detected while unmapping acquisition buffers\n");
  }
  return active;
}

// Already mapped under the current life returns true at once. Mapped under an earlier life is
// dropped first, and that fails if readers do not finish within the wait.
bool UpdateThread::MapBuffers() {
  std::unique_lock<std::recursive_timed_mutex> lock(mapBufMutex_, std::defer_lock);
  if (!lock.try_lock_for(kMapBufMutexWait)) {
    DebugOutput("SorvikDllUpdate::MapBuffers: unable to acquire MapBufMutex\n");
    return false;
  }
  const uint64_t start = LiveRecorderStart();
  if (buffersMapped_) {
    if (buffersStart_ == start) return true;
    if (!DropBuffersLocked()) return false;
  }

  // Only a timeout stops the map. Other wait outcomes, including a missing event handle (kFailed),
  // go on to mapping.
  if (IsSet(acquisitionActiveEvent_.get())) {
    waitStart_ = platform::HighResNanos();
    const WaitStatus w =
        sharedMemoryMappedEvent_ ? sharedMemoryMappedEvent_->Wait(kMappedEventWaitMs) : WaitStatus::kFailed;
    waitEnd_ = platform::HighResNanos();
    if (w == WaitStatus::kTimeout) {
      DebugOutput("SorvikDll::UpdateThread::MapBuffers: Timeout waiting for shared memory mapped event\n");
      return false;
    }
    const double ms = static_cast<double>(waitEnd_ - waitStart_) / 1.0e6;
    DebugOutput("SorvikDll::UpdateThread::MapBuffers() waited " + ToString(ms, 8, 1) +
                " ms for SorvikRec.exe to map buffers.\n");
  }

  // The copied descriptor decides which buffers exist: its processing level, the second TOF flag
  // and the peak count.
  GetDescriptor(&descriptor_);
  std::string failed;
  const uint32_t level = descriptor_.ProcessingLevel;
  const bool second = descriptor_.SecondTof != 0;
  const bool peaks = descriptor_.NbrPeaks >= 1;

  // Nothing is mapped here (a failed attempt releases what it mapped).
  ReleaseBuffers();
  // For example, level 3 with SecondTof 0 and NbrPeaks 5 maps the sum spectrum, peak data and
  // buffer times, and no TOF arrays.
  if (level > 1) {
    views_.SumSpectrumView = static_cast<double*>(
        MapSingle(sumSpectrumMapping_, kSumSpectrumName, "sum spec file mapping", ", sum spec view", failed));
  }
  if (level > 1 && second) {
    views_.SumSpectrum2View = static_cast<double*>(
        MapSingle(sumSpectrum2Mapping_, kSumSpectrum2Name, ", sum spec 2 file mapping", ", sum spec 2 view", failed));
  }
  if (level >= 4) {
    c1Array_ = std::make_unique<ShMemArray>();
    views_.TofBufferViews = c1Array_->Open(kTofArrayName);
    if (views_.TofBufferViews == nullptr) {
      c1Array_.reset();
      failed += ", BufferC1";
    }
  }
  if (level >= 4 && second) {
    c2Array_ = std::make_unique<ShMemArray>();
    views_.TofBuffer2Views = c2Array_->Open(kTofArray2Name);
    if (views_.TofBuffer2Views == nullptr) {
      c2Array_.reset();
      failed += ", BufferC1_2";
    }
  }
  if (level >= 3 && peaks) {
    views_.PeakDataView = static_cast<float*>(
        MapSingle(p3Mapping_, kPeakDataName, ", peak buffer file mapping", ", peak buffer view", failed));
  }
  if (level >= 3 && peaks && second) {
    views_.PeakData2View = static_cast<float*>(
        MapSingle(p3_2Mapping_, kPeakData2Name, ", peak buffer 2 file mapping", ", peak buffer 2 view", failed));
  }
  if (level > 0) {
    views_.BufTimesView = static_cast<double*>(
        MapSingle(bufTimesMapping_, kBufTimesName, ", buf times file mapping", ", buf times view", failed));
  }

  // The mapping is all or nothing: any failure above releases everything. buffersStart_ records
  // the life that BuffersCurrent() later compares against.
  if (failed.empty()) {
    DebugOutput("SorvikDll::UpdateThread: Shared memory mapped\n");
    buffersStart_ = start;
    buffersMapped_ = true;
    return true;
  }
  ReleaseBuffers();
  buffersMapped_ = false;
  lock.unlock();
  DebugOutput("SorvikDll::UpdateThread: The following items failed in MapBuffers(): " + failed + "\n");
  return false;
}

// Returns false only when mapBufMutex_ cannot be taken. Buffers kept because of keepMapped_ or
// active readers still count as success.
bool UpdateThread::UnMapBuffers() {
  std::unique_lock<std::recursive_timed_mutex> lock(mapBufMutex_, std::defer_lock);
  if (!lock.try_lock_for(kMapBufMutexWait)) {
    DebugOutput("SorvikDllUpdate::UnMapBuffers: unable to acquire MapBufMutex\n");
    return false;
  }
  // Views the caller let go while the mutex was busy go now.
  if (!keepMapped_) ReleaseRetired();
  if (!buffersMapped_) return true;
  if (keepMapped_ || bufferUsers_ > 0) {
    DebugOutput("SorvikDll::UpdateThread: Shared memory not unmapped due to manual mapping\n");
    return true;
  }
  ReleaseBuffers();
  buffersMapped_ = false;
  DebugOutput("SorvikDll::UpdateThread: Shared memory unmapped\n");
  return true;
}

void UpdateThread::DropStaleBuffers() {
  std::unique_lock<std::recursive_timed_mutex> lock(mapBufMutex_, std::defer_lock);
  if (!lock.try_lock_for(kMapBufMutexWait)) return;  // a later test drops them
  // The test is repeated under the lock, since another thread may have dropped or remapped the
  // buffers in between.
  if (buffersMapped_ && !BuffersCurrent()) DropBuffersLocked();
}

bool UpdateThread::DropBuffersLocked() {
  // No reader starts while MapBufMutex is held; those copying now finish
  // their copy first.
  const uint32_t since = platform::TickCount();
  // The count can only fall here, because BufferUse increments it only while holding mapBufMutex_.
  // After 1000 ms this returns false with the buffers still mapped.
  while (bufferUsers_ > 0) {
    if (platform::TickCount() - since >= static_cast<uint32_t>(kMapBufMutexWait.count())) return false;
    platform::Sleep(1);
  }
  if (keepMapped_) {
    // The caller holds views of these; they stay readable until it lets
    // them go, but no reader of the library uses them again.
    for (auto* m : {&sumSpectrumMapping_, &sumSpectrum2Mapping_, &p3Mapping_, &p3_2Mapping_, &bufTimesMapping_}) {
      // The moved mappings stay open in the retired lists until keepMapped_ is cleared.
      if (*m) retiredMappings_.push_back(std::move(*m));
    }
    for (auto* a : {&c1Array_, &c2Array_}) {
      if (*a) retiredArrays_.push_back(std::move(*a));
    }
    views_ = SharedMemoryPointers{};
    DebugOutput("SorvikDll::UpdateThread: Shared memory not unmapped due to manual mapping\n");
  } else {
    ReleaseBuffers();
    DebugOutput("SorvikDll::UpdateThread: Shared memory unmapped\n");
  }
  buffersMapped_ = false;
  // With the start cleared, the next MapBuffers maps afresh instead of treating the old buffers as
  // current.
  buffersStart_ = 0;
  return true;
}

void UpdateThread::ReleaseRetired() {
  retiredMappings_.clear();
  retiredArrays_.clear();
}

// buffersMapped_ is left unchanged; each caller sets it itself.
void UpdateThread::ReleaseBuffers() {
  sumSpectrumMapping_.reset();
  sumSpectrum2Mapping_.reset();
  c1Array_.reset();
  c2Array_.reset();
  p3Mapping_.reset();
  p3_2Mapping_.reset();
  bufTimesMapping_.reset();
  views_ = SharedMemoryPointers{};
}

// Gives the mapped byte size behind a view slot. TOF slots, unknown slots and unmapped buffers
// give 0.
size_t UpdateThread::SlotBytes(int slot) const {
  const SharedMapping* m = nullptr;
  switch (slot) {
    case kSlotSumSpectrum:
      m = sumSpectrumMapping_.get();
      break;
    case kSlotSumSpectrum2:
      m = sumSpectrum2Mapping_.get();
      break;
    case kSlotPeakData:
      m = p3Mapping_.get();
      break;
    case kSlotPeakData2:
      m = p3_2Mapping_.get();
      break;
    case kSlotBufTimes:
      m = bufTimesMapping_.get();
      break;
    default:
      break;
  }
  return m != nullptr ? m->MappedSize() : 0;
}

void UpdateThread::SetKeepMapped(bool keep) {
  // Taken so that an unmap already deciding finishes before the flag changes.
  std::unique_lock<std::recursive_timed_mutex> lock(mapBufMutex_, std::defer_lock);
  const bool locked = lock.try_lock_for(kMapBufMutexWait);
  // The flag is set even when the lock was not had within the wait. Retired views are freed only
  // when it was.
  keepMapped_ = keep;
  if (!keep && locked) ReleaseRetired();
}

bool UpdateThread::HandOutViews(bool keep, SharedMemoryPointers* out) {
  std::unique_lock<std::recursive_timed_mutex> lock(mapBufMutex_, std::defer_lock);
  // A busy lock, unmapped buffers or buffers of an earlier life all give false, and
  // GetSharedMemory then maps again and retries.
  if (!lock.try_lock_for(kMapBufMutexWait) || !buffersMapped_ || !BuffersCurrent()) return false;
  keepMapped_ = keep;
  // The caller no longer keeps views, so those retired from an earlier life are freed before the
  // current views are copied out.
  if (!keep) ReleaseRetired();
  *out = views_;
  return true;
}

UpdateThread::BufferUse::BufferUse(UpdateThread& context) : context_(context) {
  std::unique_lock<std::recursive_timed_mutex> lock(context_.mapBufMutex_, std::defer_lock);
  // ok_ stays false when the lock is busy or the buffers are missing or stale. The lock is
  // released when the constructor ends, while the count keeps DropBuffersLocked from releasing the
  // buffers.
  if (!lock.try_lock_for(kMapBufMutexWait) || !context_.buffersMapped_ || !context_.BuffersCurrent()) return;
  ++context_.bufferUsers_;
  ok_ = true;
}

UpdateThread::BufferUse::~BufferUse() {
  if (ok_) --context_.bufferUsers_;
}

const ShMemArray* UpdateThread::BufferUse::TofArray(int which) const {
  if (!ok_) return nullptr;
  // 0 selects the first TOF array and 1 the second. Any other value, a use that did not start, or
  // an unmapped array gives null.
  return which == 0 ? context_.c1Array_.get() : which == 1 ? context_.c2Array_.get() : nullptr;
}

}  // namespace sorvik::acquisition
