#include "requests/RequestRoundTrip.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "QxRetVal.h"
#include "link/Library.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::acquisition {
namespace {

// Atomic, so that a setter on one thread and a request on another never race.
std::atomic<int32_t> g_apiTimeout{kDefaultApiTimeoutMs};

std::atomic<bool> g_hasObserver{false};
std::mutex& ObserverMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
PollSleepObserver& Observer() {
  static PollSleepObserver* observer = new PollSleepObserver();
  return *observer;
}

enum class Probe { kPending, kServed, kFailed };

PollOutcome RunPoll(const std::function<Probe()>& probe, const PollSpec& spec, uint32_t* elapsedMs) {
  uint32_t elapsed = elapsedMs != nullptr ? *elapsedMs : 0;
  auto finish = [&](PollOutcome outcome) {
    if (elapsedMs != nullptr) *elapsedMs = elapsed;
    return outcome;
  };
  if (spec.order == PollSpec::Order::kSleepFirst) {
    for (;;) {
      PollSleep(spec.stepMs);
      elapsed += spec.stepMs;
      const Probe p = probe();
      if (p == Probe::kFailed) return finish(PollOutcome::kFailed);
      if (spec.Past(elapsed)) return finish(PollOutcome::kTimedOut);
      if (p == Probe::kServed) return finish(PollOutcome::kServed);
    }
  }
  for (;;) {
    const Probe p = probe();
    if (p == Probe::kServed) return finish(PollOutcome::kServed);
    if (p == Probe::kFailed) return finish(PollOutcome::kFailed);
    PollSleep(spec.stepMs);
    elapsed += spec.stepMs;
    if (spec.Past(elapsed)) return finish(PollOutcome::kTimedOut);
  }
}

Probe TestEvent(platform::NamedEvent& event) {
  switch (event.Wait(0)) {
    case platform::WaitStatus::kSignalled:
      return Probe::kPending;
    case platform::WaitStatus::kTimeout:
      return Probe::kServed;
    default:
      return Probe::kFailed;
  }
}

}  // namespace

int32_t ApiTimeout() { return g_apiTimeout.load(); }

void SetApiTimeout(int32_t ms) { g_apiTimeout.store(ms < 1 ? 1 : ms); }

uint32_t LateAnswerLimitMs() {
  return static_cast<uint32_t>(
      std::clamp<int64_t>(kLateAnswerFactor * ApiTimeout(), kLateAnswerFloorMs, int64_t{UINT32_MAX} - 1));
}

uint32_t PollSpec::Limit() const { return fixedLimitMs != 0 ? fixedLimitMs : static_cast<uint32_t>(ApiTimeout()); }

bool PollSpec::Past(uint32_t elapsedMs) const {
  const uint32_t limit = Limit();
  return compare == Compare::kExceeds ? elapsedMs > limit : elapsedMs >= limit;
}

PollSleepObserver SetPollSleepObserver(PollSleepObserver observer) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  PollSleepObserver previous = std::exchange(Observer(), std::move(observer));
  g_hasObserver.store(static_cast<bool>(Observer()));
  return previous;
}

void PollSleep(uint32_t ms) {
  if (g_hasObserver.load()) {
    PollSleepObserver observer;
    {
      std::lock_guard<std::mutex> lock(ObserverMutex());
      observer = Observer();
    }
    if (observer) observer(ms);
  }
  platform::Sleep(ms);
}

PollOutcome PollEvent(platform::NamedEvent& event, const PollSpec& spec, uint32_t* elapsedMs) {
  if (spec.order == PollSpec::Order::kNone) return PollOutcome::kServed;
  if (spec.order != PollSpec::Order::kWaitThenSleep) {
    return RunPoll([&event] { return TestEvent(event); }, spec, elapsedMs);
  }
  // The event is waited on while set, so a reset shows only once a whole
  // wait has expired.
  const uint32_t start = platform::TickCount();
  auto finish = [&](PollOutcome outcome) {
    if (elapsedMs != nullptr) *elapsedMs = platform::TickCount() - start;
    return outcome;
  };
  for (;;) {
    const platform::WaitStatus w = event.Wait(spec.waitMs);
    if (w == platform::WaitStatus::kTimeout) return finish(PollOutcome::kServed);
    if (w != platform::WaitStatus::kSignalled) return finish(PollOutcome::kFailed);
    PollSleep(spec.stepMs);
    if (spec.Past(platform::TickCount() - start)) return finish(PollOutcome::kTimedOut);
  }
}

PollOutcome PollUntil(const std::function<bool()>& served, const PollSpec& spec, uint32_t* elapsedMs) {
  PollSpec plain = spec;
  if (plain.order == PollSpec::Order::kWaitThenSleep || plain.order == PollSpec::Order::kNone) {
    plain.order = PollSpec::Order::kTestFirst;
  }
  return RunPoll([&served] { return served() ? Probe::kServed : Probe::kPending; }, plain, elapsedMs);
}

// ---------------------------------------------------------------------------

RequestSession::RequestSession(UpdateThread& context) : context_(context) {}

RequestSession::~RequestSession() {
  if (rcHeld_) {
    if (platform::NamedMutex* rc = TheNamedObjects().RcMutex()) rc->Unlock();
  }
}

bool RequestSession::LockRc() {
  if (rcHeld_) return true;
  platform::NamedMutex* rc = TheNamedObjects().RcMutex();
  rcHeld_ = rc != nullptr && platform::Acquired(rc->Lock(kRcMutexWaitMs));
  return rcHeld_;
}

int32_t RequestSession::Open(const HandshakeSpec& handshake) {
  if (!LockRc()) return QxTimeout;
  return TheNamedObjects().Event(handshake.event) != nullptr ? QxSuccess : QxError;
}

int32_t RequestSession::Exchange(const std::function<void(SharedMemoryDescriptor&)>& write,
                                 const HandshakeSpec& handshake) {
  if (!WithMailbox(write)) return QxError;
  return Handshake(handshake);
}

bool RequestSession::WithMailbox(const std::function<void(SharedMemoryDescriptor&)>& fn) {
  UpdateThread::DescriptorView view(context_);
  platform::NamedMutex* mu = TheNamedObjects().DescriptorMutex();
  if (!view || mu == nullptr) return false;
  if (!platform::Acquired(mu->Lock(static_cast<uint32_t>(ApiTimeout())))) return false;
  platform::NamedMutexRelease release(mu);
  fn(*view.get());
  return true;
}

int32_t RequestSession::Handshake(const HandshakeSpec& spec, uint32_t* elapsedMs) {
  platform::NamedEvent* event = TheNamedObjects().Event(spec.event);
  if (event == nullptr || !event->Set()) return QxError;
  const PollOutcome outcome = spec.served ? PollUntil([&] { return spec.served(context_); }, spec.poll, elapsedMs)
                                          : PollEvent(*event, spec.poll, elapsedMs);
  switch (outcome) {
    case PollOutcome::kServed:
      return QxSuccess;
    case PollOutcome::kFailed:
      return QxError;
    case PollOutcome::kTimedOut:
      break;
  }
  if (spec.timeoutText != nullptr) platform::DebugOutput(spec.timeoutText);
  if (!spec.timeoutSecondLine.empty()) platform::DebugOutput(spec.timeoutSecondLine);
  if (spec.resetOnTimeout) event->Reset();
  return QxTimeout;
}

bool RequestSession::AwaitLateReset(platform::NamedEvent& event) {
  // Short slices: a recorder that dies meanwhile must not hold the RC
  // mutex for the whole bound.
  constexpr uint32_t kSliceMs = 20;
  const uint32_t limit = LateAnswerLimitMs();
  const uint32_t start = platform::TickCount();
  for (;;) {
    const uint32_t waited = platform::TickCount() - start;
    if (waited >= limit) return false;
    switch (event.WaitForReset(std::min(kSliceMs, limit - waited))) {
      case platform::WaitStatus::kSignalled:
        return true;
      case platform::WaitStatus::kTimeout:
        break;
      default:
        return false;
    }
    if (!context_.CheckRecorderPresent()) return false;
  }
}

bool RequestSession::FinishCycle(EventId id, const std::function<int64_t()>& remaining, const CycleWrite& write,
                                 bool resetWhenAbandoned) {
  platform::NamedEvent* event = TheNamedObjects().Event(id);
  if (event == nullptr) return false;
  auto abandon = [&] {
    if (resetWhenAbandoned) event->Reset();
    return false;
  };
  if (!AwaitLateReset(*event)) return abandon();
  const int64_t due = remaining();
  for (int64_t i = 0; i < due; ++i) {
    if (write) WithMailbox([&](SharedMemoryDescriptor& d) { write(d, i); });
    if (!event->Set() || !AwaitLateReset(*event)) return abandon();
  }
  return true;
}

// ---------------------------------------------------------------------------

int32_t AdmitRequest(StateRule rule, UpdateThread** context) {
  UpdateThread* ctx = EnsureInitialized();
  if (ctx == nullptr || !ctx->CheckRecorderPresent()) return QxRecorderNotRunning;
  switch (rule) {
    case StateRule::kNone:
      break;
    case StateRule::kRefuseWhileActive:
      if (ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive()) return QxAcquisitionActive;
      break;
    case StateRule::kRequireActive:
      if (!(ctx->CheckRecorderPresent() && ctx->CheckAcquisitionActive())) return QxAcquisitionInactive;
      break;
  }
  *context = ctx;
  return QxSuccess;
}

int32_t RunRequest(const RequestSpec& spec) {
  UpdateThread* ctx = nullptr;
  int32_t status = AdmitRequest(spec.state, &ctx);
  if (status != QxSuccess) return status;
  if (spec.check) {
    status = spec.check(*ctx);
    if (status != QxSuccess) return status;
  }

  RequestSession session(*ctx);
  if (spec.useRcMutex && !session.LockRc()) return QxTimeout;
  // An empty handle would read as served; nothing is written for it.
  if (TheNamedObjects().Event(spec.handshake.event) == nullptr) return QxError;

  if (spec.write) {
    int32_t writeStatus = QxError;
    if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { writeStatus = spec.write(d); })) return QxError;
    if (writeStatus != QxSuccess) return writeStatus;
  }

  status = session.Handshake(spec.handshake);
  if (status != QxSuccess || !spec.read) return status;

  int32_t result = QxError;
  if (!session.WithMailbox([&](SharedMemoryDescriptor& d) { result = spec.read(&d); })) result = spec.read(nullptr);
  return result;
}

void CopyField(char* field, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

bool FitsField(const char* text, size_t maxChars) { return text != nullptr && strnlen(text, maxChars + 1) <= maxChars; }

}  // namespace sorvik::acquisition
