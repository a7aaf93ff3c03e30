// UpdateThread: the per-process context of the recorder link.
//
// One instance exists while the library is initialised (see Library.h). It
// owns a thread that runs in 5 ms cycles: it tests whether the recorder is
// present (mapping or unmapping the shared descriptor), maps the acquisition
// buffers while an acquisition is active and unmaps them when it ends (unless
// they are kept mapped), and services its power-supply slot (whose connects
// and disconnects run on the slot's own thread, so no cycle waits for a
// device).
//
// The recorder counts as present only while it holds its life sign
// ("SORVIKSorvikRecorderLifeSign", platform/LifeSign.h) besides setting its
// presence event: a recorder that was killed leaves the event set, but its
// sign dies with it. Everything mapped belongs to one life of the recorder
// (the sign's start count): when the recorder is gone or another life holds
// the sign, the descriptor and the buffers of the old one are let go, and
// those of the new one are mapped afresh.
//
// The exports use the same operations on their callers' threads:
//   - CheckRecorderPresent(), CheckAcquisitionActive(): the state tests;
//   - GetDescriptor(): a whole copy of the shared descriptor;
//   - MapBuffers(), UnMapBuffers(), HandOutViews(), SetKeepMapped(): the
//     acquisition buffers and their 13 view slots;
//   - DescriptorView: shared use of the descriptor view by the requests;
//   - BufferUse: keeps the buffers mapped while a reader copies from them;
//   - PowerSupply(): the slot of the power-supply facade, its request
//     fields and its exports' hand-shakes (powersupply/src/facade/FacadeSlot.h),
//     which the power-supply exports reach through ExportFacadeSlot()
//     (defined in Library.cpp).
//
// Thread-safety: every public function may be called from any thread.
// Lock order (never the other way round): the facade lock; MapBufMutex; the
// descriptor view guard; the named descriptor mutex.
// REQUIRES: a thread that holds a DescriptorView does not call
// CheckRecorderPresent(), CheckAcquisitionActive(), GetDescriptor() or
// MapBuffers() until it has released it.
#ifndef SORVIK_ACQUISITION_UPDATE_THREAD_H_
#define SORVIK_ACQUISITION_UPDATE_THREAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "SorvikRecords.h"
#include "facade/FacadeSlot.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"
#include "readers/ShMemArray.h"

namespace sorvik::acquisition {

// Names of the recorder's mappings.
inline constexpr const char* kDescriptorMappingName = "SORVIKSharedMemoryDescriptor";
inline constexpr const char* kSumSpectrumName = "SORVIKSharedMemorySumSpectrum";
inline constexpr const char* kSumSpectrum2Name = "SORVIKSharedMemorySumSpectrum2";
inline constexpr const char* kTofArrayName = "SORVIKSharedMemoryC1";
inline constexpr const char* kTofArray2Name = "SORVIKSharedMemoryC2";
inline constexpr const char* kPeakDataName = "SORVIKSharedMemoryP3";
inline constexpr const char* kPeakData2Name = "SORVIKSharedMemoryP3_2";
inline constexpr const char* kBufTimesName = "SORVIKSharedMemoryBufTimes";

// View slots of SharedMemoryPointers (slots 7 to 12 are always null).
enum ViewSlot : int {
  kSlotSumSpectrum = 0,
  kSlotSumSpectrum2 = 1,
  kSlotTofBuffers = 2,
  kSlotTofBuffers2 = 3,
  kSlotPeakData = 4,
  kSlotPeakData2 = 5,
  kSlotBufTimes = 6,
};

class UpdateThread {
 public:
  struct Options {
    // How long the constructor waits for the thread's first cycle before it
    // logs and returns anyway.
    uint32_t startWaitLimitMs = 10000;
  };

  // Opens its own handles of the descriptor mutex and of the events
  // "SORVIKSorvikRecorderPresent", "SORVIKDataAcquisitionIsActive" and
  // "SORVIKSharedMemoryMapped" (a handle that cannot be made stays empty),
  // starts the thread and waits until its first cycle has tested the
  // recorder (and, with an acquisition running, tried to map the buffers),
  // at most options.startWaitLimitMs. Throws when the thread cannot start.
  UpdateThread();
  explicit UpdateThread(Options options);
  UpdateThread(const UpdateThread&) = delete;
  UpdateThread& operator=(const UpdateThread&) = delete;
  // Stops and joins the thread, tears the power-supply slot down, unmaps
  // the buffers and the descriptor, and closes the handles.
  ~UpdateThread();

  // Asks the thread to leave its loop after the current cycle.
  void RequestStop() { stop_ = true; }
  // True once the thread has left its loop.
  bool Exited() const { return exited_; }
  // True once the first cycle has passed its acquisition step.
  bool Started() const { return started_; }
  // Kernel thread id of the update thread (0 until it runs).
  uint32_t ThreadId() const { return threadId_; }

  // The presence test. Zero-time test of the recorder-present event, and of
  // the recorder's life sign. Both there: lets go of a descriptor and of
  // buffers that an earlier life of the recorder published, maps the
  // descriptor if it is not mapped (logging the "detected" or the
  // mapping-error line) and returns true, even when the mapping failed.
  // Otherwise (event clear, or the recorder died and left it set): lets go
  // of the buffers (kept ones stay readable for their holder, see
  // HandOutViews), unmaps a mapped descriptor (logging the "unmapped" line)
  // and returns false. A transition that other threads' use of the view
  // blocks for more than a moment is left to the next test.
  bool CheckRecorderPresent();
  // The life-sign start count of the recorder the last presence test found
  // alive; 0 when it found none.
  uint64_t RecorderStart() const { return recorderStart_; }
  // The start count of the recorder holding its life sign now (0: none).
  // Makes no system call while a recorder lives, so a wait may ask it often.
  uint64_t LiveRecorderStart();
  // The acquisition test. Zero-time test of the acquisition-active event.
  // Set: maps the buffers if needed (one retry after 1000 ms) and returns
  // true. Clear: unmaps mapped buffers (unless kept) and returns false.
  // Does not test the recorder's presence.
  bool CheckAcquisitionActive();
  bool DescriptorMapped() const { return descriptorMapped_; }

  // Maps the descriptor first if needed. kCopied: the whole shared
  // descriptor was copied into *out under the descriptor mutex (waited up to
  // 500 ms). kFailed: no view, or the mutex not had. kRecorderGone: the
  // recorder whose descriptor it is ended or was replaced during the wait.
  // On failure *out is left unchanged.
  enum class Copy { kCopied, kFailed, kRecorderGone };
  Copy GetDescriptor(SharedMemoryDescriptor* out);

  // Maps the acquisition buffers that the descriptor's ProcessingLevel,
  // SecondTof and NbrPeaks call for, read-only, into the view slots. Returns
  // true when they are mapped (also when they already were, for the live
  // recorder). On failure logs the failed items, leaves nothing mapped and
  // returns false.
  bool MapBuffers();
  // Unmaps the buffers and nulls the view slots, unless they are kept
  // (keepMapped, or a BufferUse alive): then logs the "manual mapping" line.
  // Returns true unless MapBufMutex could not be taken within 1000 ms.
  bool UnMapBuffers();
  // The buffers of the recorder alive at the last presence test are mapped.
  bool BuffersMapped() const { return buffersMapped_ && BuffersCurrent(); }

  // keepMapped: while set, UnMapBuffers leaves the buffers mapped. Clearing
  // it also unmaps buffers of a recorder that is gone, which were kept
  // readable for the caller that held them.
  void SetKeepMapped(bool keep);
  bool KeepMapped() const { return keepMapped_; }
  // Atomically with respect to UnMapBuffers: if the buffers are mapped, sets
  // keepMapped to `keep`, copies the 13 view slots into *out and returns
  // true; otherwise returns false and leaves *out unchanged.
  bool HandOutViews(bool keep, SharedMemoryPointers* out);

  // Shared use of the descriptor view. While one lives, the view it returned
  // is not unmapped (the unmap waits for it or is left to a later test).
  // The caller still takes the named descriptor mutex around its reads and
  // writes. Hold it only for the request's use of the view.
  class DescriptorView {
   public:
    explicit DescriptorView(UpdateThread& context);
    DescriptorView(const DescriptorView&) = delete;
    DescriptorView& operator=(const DescriptorView&) = delete;
    // The view (read and write, at least sizeof(SharedMemoryDescriptor)
    // bytes), or null when the descriptor is not mapped.
    SharedMemoryDescriptor* get() const { return view_; }
    explicit operator bool() const { return view_ != nullptr; }
    // The life-sign start count of the recorder whose descriptor the view
    // is; 0 without a view.
    uint64_t life() const { return life_; }

   private:
    std::shared_lock<std::shared_timed_mutex> lock_;
    SharedMemoryDescriptor* view_;
    uint64_t life_ = 0;
  };

  // A reader's hold on the acquisition buffers. If the live recorder's
  // buffers are mapped when it is made (MapBufMutex taken within 1000 ms),
  // ok() is true and
  // they stay mapped, with the same views, until it is destroyed. Any number
  // may live at once, in any threads.
  class BufferUse {
   public:
    explicit BufferUse(UpdateThread& context);
    BufferUse(const BufferUse&) = delete;
    BufferUse& operator=(const BufferUse&) = delete;
    ~BufferUse();
    bool ok() const { return ok_; }
    // REQUIRES for the rest: ok().
    const SharedMemoryPointers& views() const { return context_.views_; }
    // Mapped size in bytes of a single-view slot (0, 1, 4, 5, 6); 0 for an
    // empty or other slot.
    size_t SlotBytes(int slot) const { return context_.SlotBytes(slot); }
    // The C1 (which 0) or C2 (which 1) array, or null when not mapped.
    const ShMemArray* TofArray(int which) const;

   private:
    UpdateThread& context_;
    bool ok_ = false;
  };

  // The power-supply slot, serviced once per cycle by the thread.
  powersupply::FacadeSlot& PowerSupply() { return powerSupply_; }

 private:
  enum class MapOutcome { kMapped, kAlreadyMapped, kFailed, kBusy };

  void Execute();
  bool AcquisitionStep(bool onUpdateThread);
  MapOutcome MapDescriptor();
  bool MapDescriptorLocked();
  // Unmaps a mapped descriptor with the "unmapped" line; leaves it mapped
  // when its users keep it or the unmap failed.
  void UnmapDescriptor();
  void UnmapDescriptorLocked();
  bool BuffersCurrent() const { return buffersStart_ != 0 && buffersStart_ == recorderStart_; }
  // Lets go of buffers that are no longer the live recorder's.
  void DropStaleBuffers();
  // REQUIRES for the rest: MapBufMutex held.
  // Waits for the readers copying now, then unmaps the buffers, or retires
  // them while keepMapped holds them. False when the readers did not finish.
  bool DropBuffersLocked();
  void ReleaseBuffers();
  void ReleaseRetired();
  size_t SlotBytes(int slot) const;

  // Thread state.
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> exited_{false};
  std::atomic<uint32_t> threadId_{0};

  std::unique_ptr<platform::NamedEvent> recorderPresentEvent_;
  std::unique_ptr<platform::NamedEvent> acquisitionActiveEvent_;
  std::unique_ptr<platform::NamedEvent> sharedMemoryMappedEvent_;
  std::unique_ptr<platform::NamedMutex> descriptorMutex_;

  // The recorder's life sign, watched once it exists.
  std::mutex lifeSignMu_;
  std::unique_ptr<platform::LifeSign> lifeSign_;
  std::atomic<platform::LifeSign*> lifeSignView_{nullptr};
  std::atomic<uint64_t> recorderStart_{0};

  // Descriptor: the view guard is held shared by users of the view and
  // exclusively by the map and unmap.
  std::shared_timed_mutex descriptorGuard_;
  std::unique_ptr<platform::SharedMapping> descriptorMapping_;
  SharedMemoryDescriptor* descriptorView_ = nullptr;
  std::atomic<bool> descriptorMapped_{false};
  std::atomic<uint64_t> descriptorStart_{0};  // whose descriptor is mapped

  // Acquisition buffers, guarded by mapBufMutex_.
  std::recursive_timed_mutex mapBufMutex_;
  uint64_t waitStart_ = 0;
  uint64_t waitEnd_ = 0;
  SharedMemoryDescriptor descriptor_{};  // the copy MapBuffers decides by
  std::unique_ptr<platform::SharedMapping> sumSpectrumMapping_;
  std::unique_ptr<platform::SharedMapping> sumSpectrum2Mapping_;
  std::unique_ptr<ShMemArray> c1Array_;
  std::unique_ptr<ShMemArray> c2Array_;
  std::unique_ptr<platform::SharedMapping> p3Mapping_;
  std::unique_ptr<platform::SharedMapping> p3_2Mapping_;
  std::unique_ptr<platform::SharedMapping> bufTimesMapping_;
  SharedMemoryPointers views_{};
  std::atomic<bool> buffersMapped_{false};
  std::atomic<bool> keepMapped_{false};
  std::atomic<int> bufferUsers_{0};
  std::atomic<uint64_t> buffersStart_{0};  // whose buffers are mapped
  // Buffers of a recorder that is gone, kept readable while keepMapped holds
  // the views a caller was handed.
  std::vector<std::unique_ptr<platform::SharedMapping>> retiredMappings_;
  std::vector<std::unique_ptr<ShMemArray>> retiredArrays_;

  powersupply::FacadeSlot powerSupply_;
};

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_UPDATE_THREAD_H_
