#include "link/Library.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "QxRetVal.h"
#include "link/ExportGate.h"
#include "link/NamedObjects.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "readers/PeakTable.h"

namespace sorvik::acquisition {
namespace {

std::atomic<UpdateThread*> g_context{nullptr};
std::atomic<uint64_t> g_recorderWaitsCancelled{0};

// Serialises set-up and clean-up, so two lazy initialisations never make two
// contexts or run set-up of the named objects at once.
std::mutex& LifecycleMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

ExportGate& Gate() {
  static ExportGate* gate = new ExportGate();  // outlives exit-time callers
  return *gate;
}

// Serialises clean-ups, so one Close() of the gate is followed by its Open()
// before the next.
std::mutex& CleanupMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

// The export running on this thread holds the library.
thread_local bool t_holdsLibrary = false;

void ReleaseLibraryForExport() {
  t_holdsLibrary = false;
  Gate().Leave();
}

// Reopens the gate however the clean-up ends.
class GateClosed {
 public:
  GateClosed(int own, const std::function<void()>& cancel) { Gate().Close(own, cancel); }
  GateClosed(const GateClosed&) = delete;
  GateClosed& operator=(const GateClosed&) = delete;
  ~GateClosed() { Gate().Open(); }
};

std::string CallingProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// Whether the calling thread needs no hold: it holds one already, it is
// no export, or it is the update thread (which the clean-up tears down, so
// it must never wait for it).
bool NeedsNoHold() {
  if (t_holdsLibrary || !platform::InsideExport()) return true;
  UpdateThread* context = g_context.load();
  return context != nullptr && context->ThreadId() == platform::CurrentThreadId();
}

void Held() {
  t_holdsLibrary = true;
  platform::RunWhenExportReturns(&ReleaseLibraryForExport);
}

// The power-supply commands in flight end (their request cut short, the
// waiting ones at once), and so do the waits for the recorder, so the
// clean-up's wait for the exports is short.
void CancelExportsInFlight() {
  if (UpdateThread* context = g_context.load()) context->PowerSupply().CancelCommands();
  CancelRecorderWaits();
}

}  // namespace

UpdateThread* Context() { return g_context.load(); }

void HoldLibraryForExport() {
  if (NeedsNoHold()) return;
  Gate().Enter();
  Held();
}

bool HoldLibraryUnlessCleaningUp() {
  if (NeedsNoHold()) return true;
  if (!Gate().TryEnter()) return false;
  Held();
  return true;
}

int ExportsInFlight() { return Gate().InFlight(); }

uint64_t RecorderWaitsCancelled() { return g_recorderWaitsCancelled.load(); }

void CancelRecorderWaits() { g_recorderWaitsCancelled.fetch_add(1); }

UpdateThread* EnsureInitialized(int attempts) {
  HoldLibraryForExport();
  for (int i = 0; i < attempts && g_context.load() == nullptr; ++i) InitializeLibrary();
  return g_context.load();
}

int32_t InitializeLibrary() {
  std::lock_guard<std::mutex> lock(LifecycleMutex());
  if (g_context.load() != nullptr) return QxError;

  if (TheNamedObjects().Create()) {
    platform::DebugOutput("SorvikDll: Successfully created mutex and events for client process " +
                          CallingProgramPath() + " (SorvikDll rev " + kDllRevision + ")\n");
  } else {
    platform::DebugOutput("SorvikDll: creating mutex and events failed\n");
  }

  UpdateThread* context = nullptr;
  try {
    context = new UpdateThread();
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("SorvikDll: update thread not started: ") + e.what() + "\n");
    return QxError;
  }
  g_context.store(context);
  return QxSuccess;
}

void CleanupLibrary() {
  std::lock_guard<std::mutex> cleanup(CleanupMutex());
  // Outside the lifecycle lock: an export in flight may still initialise.
  const GateClosed closed(t_holdsLibrary ? 1 : 0, &CancelExportsInFlight);
  std::lock_guard<std::mutex> lock(LifecycleMutex());
  if (UpdateThread* context = g_context.exchange(nullptr)) {
    context->RequestStop();
    while (!context->Exited()) platform::Sleep(10);
    delete context;
  }
  UnmapPeaks();
  if (!TheNamedObjects().Close()) {
    platform::DebugOutput("SorvikDll: deleting mutex and events failed\n");
  }
}

bool RecorderRunning() {
  UpdateThread* context = EnsureInitialized();
  return context != nullptr && context->CheckRecorderPresent();
}

bool AcquisitionRunning() {
  UpdateThread* context = EnsureInitialized();
  return context != nullptr && context->CheckRecorderPresent() && context->CheckAcquisitionActive();
}

int32_t GetDescriptorStatus(SharedMemoryDescriptor* out) {
  UpdateThread* context = EnsureInitialized();
  if (context == nullptr) return QxRecorderNotRunning;
  if (out == nullptr) return QxError;
  if (!context->CheckRecorderPresent()) return QxRecorderNotRunning;
  switch (context->GetDescriptor(out)) {
    case UpdateThread::Copy::kCopied:
      return QxSuccess;
    case UpdateThread::Copy::kRecorderGone:
      return QxRecorderNotRunning;
    case UpdateThread::Copy::kFailed:
      break;
  }
  return QxError;
}

}  // namespace sorvik::acquisition

// The power-supply exports find the update thread's facade slot here.
sorvik::powersupply::FacadeSlot* sorvik::powersupply::ExportFacadeSlot() {
  acquisition::UpdateThread* context = acquisition::EnsureInitialized();
  return context == nullptr ? nullptr : &context->PowerSupply();
}

sorvik::powersupply::FacadeSlot* sorvik::powersupply::ExportFacadeSlotNow() {
  if (!acquisition::HoldLibraryUnlessCleaningUp()) return nullptr;
  return ExportFacadeSlot();
}
