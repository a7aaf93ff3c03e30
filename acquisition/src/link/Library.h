// Process-wide state of SorvikDll's recorder link, and the entry points that
// every export builds on.
//
// How a later export uses this (the usual pattern):
//
//   int32_t _QxSomething(...) {
//     return platform::GuardedExport("_QxSomething", int32_t{QxError}, [&]() -> int32_t {
//       UpdateThread* ctx = EnsureInitialized();       // lazy initialisation
//       if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
//       NamedObjects& objects = TheNamedObjects();     // events, RC mutex, ...
//       ...
//       {
//         UpdateThread::DescriptorView view(*ctx);     // descriptor view, shared
//         platform::NamedMutex* mu = objects.DescriptorMutex();
//         if (view && mu != nullptr && platform::Acquired(mu->Lock(ApiTimeout))) {
//           ... read or write view->fields ...
//           mu->Unlock();
//         }
//       }                                              // release before polling
//       ...
//     });
//   }
//
// Readers of live data: DescriptorSnapshot for the dimensions, then
// UpdateThread::BufferUse around the copy (it keeps the buffers mapped and
// gives the mapped sizes to bound the copy by).
//
// An export that uses the library's state holds the library until it
// returns (EnsureInitialized and HoldLibraryForExport): CleanupLibrary()
// waits for every such export in flight, and an export that comes while a
// clean-up runs waits for its end and then initialises again.
//
// Thread-safety: InitializeLibrary() and the lazy initialisation may race
// from any threads (one set-up runs at a time); CleanupLibrary() may run
// while other threads call exports.
#ifndef SORVIK_ACQUISITION_LIBRARY_H_
#define SORVIK_ACQUISITION_LIBRARY_H_

#include <cstdint>

#include "SorvikRecords.h"
#include "link/UpdateThread.h"

namespace sorvik::acquisition {

// The revision the set-up line names.
inline constexpr const char* kDllRevision = "1395";

// The context while the library is initialised, else null.
UpdateThread* Context();

// The lazy initialisation every export but six runs first: holds the
// library for the export (HoldLibraryForExport), then while there is no
// context runs InitializeLibrary(), at most `attempts` times. Returns the
// context, or null when it still cannot be made (the export then answers as
// for an absent recorder). The context stays valid until the export returns.
UpdateThread* EnsureInitialized(int attempts = 1);

// Inside an export (platform::GuardedExport) that does not hold the library
// yet: waits while a clean-up runs, then holds the library until the
// outermost export of this thread returns. Elsewhere (the update thread,
// direct calls of tests) does nothing.
void HoldLibraryForExport();

// HoldLibraryForExport() that never waits: false, holding nothing, while a
// clean-up runs.
bool HoldLibraryUnlessCleaningUp();

// Exports holding the library now (tests).
int ExportsInFlight();

// _QxInitializeDll: returns QxError when already initialised. Otherwise sets up
// the named objects (logging the outcome with the calling program's path),
// makes the context (which starts the update thread) and returns QxSuccess;
// QxError when the context cannot be made.
int32_t InitializeLibrary();

// _QxCleanupDll: cancels the power-supply commands (a request in flight
// ends within about a second, waiting ones at once) and the waits for the
// recorder (CancelRecorderWaits), waits until no other
// export holds the library (no limit; power-supply exports other than
// connect and disconnect do not wait for the clean-up but answer at once as
// without a link), stops the update thread and waits for it to end (10 ms steps, no limit),
// destroys the context, releases the peak table and closes the named
// objects. Safe to call when not initialised.
void CleanupLibrary();

// Counts the times the waits for the recorder were cancelled: by each
// clean-up while it waits for the exports in flight, and by the unload of
// the library. A wait that began under one count ends as soon as the count
// has moved on, so an export in flight answers within moments rather than
// after the recorder's bound. Any thread.
uint64_t RecorderWaitsCancelled();
// Moves the count on.
void CancelRecorderWaits();

// _QxSorvikRunning, _QxDaqActive, _QxGetDescriptor (with lazy initialisation).
bool RecorderRunning();
bool AcquisitionRunning();
// QxError for a null `out`; QxRecorderNotRunning when the library cannot
// initialise or the recorder is absent; QxSuccess after copying the whole
// descriptor into *out; QxError when the copy failed. The export also records a
// copy it hands out (CallerDimensions.h); this function does not, as the
// readers' own snapshots come through it.
int32_t GetDescriptorStatus(SharedMemoryDescriptor* out);

// A caller's own copy of the shared descriptor, made per call (never shared
// between threads), refreshed through the same path as _QxGetDescriptor.
class DescriptorSnapshot {
 public:
  DescriptorSnapshot() = default;
  // Returns the status of GetDescriptorStatus(); the copy changes only on
  // QxSuccess.
  int32_t Refresh() { return GetDescriptorStatus(&descriptor_); }
  const SharedMemoryDescriptor& get() const { return descriptor_; }
  const SharedMemoryDescriptor* operator->() const { return &descriptor_; }

 private:
  SharedMemoryDescriptor descriptor_{};
};

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_LIBRARY_H_
