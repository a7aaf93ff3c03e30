/*
 * Simulates a recorder process for clients that reach it only through named OS objects: a shared
 * descriptor guarded by a named mutex, request and state events, two waitable timers, and buffer
 * and peak mappings. Open builds these in a fixed order, wipes what a killed predecessor left, and
 * only then takes the life sign and sets presence; Close and ReleaseAll undo it. A dispatcher
 * thread polls the watched request events, runs each event's handler through a RequestContext,
 * resets the event by its mode, polls the timers and drives timed buffer fills, while a second
 * thread logs start pulses. acqMu_ guards acquisition state and config_, eventsMu_ the event
 * cache, and knobMu_ handlers, reset modes and fault knobs; the fault methods inject stalls,
 * restarts, held mutexes and aborts.
 */
#include "recorder/RecorderStandIn.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>

#include "AcquisitionBuffers.h"
#include "platform/Debug.h"
#include "platform/Time.h"
#include "recorder/DescriptorFields.h"
#include "recorder/RecorderNames.h"

namespace sorvik::sim {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::SharedMapping;
using platform::WaitableTimer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAnotherRecorder = "another recorder runs in this namespace";

// Saturates a 64-bit count to the int32 range the descriptor holds, so 3,000,000,000 becomes
// INT32_MAX instead of wrapping negative.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// NbrRawSamples is always written equal to NbrSamples.
void WriteDimensions(SharedMemoryDescriptor& d, const Dimensions& dims) {
  d.NbrSamples = dims.nbrSamples;
  d.NbrRawSamples = dims.nbrSamples;
  d.NbrSegments = dims.nbrSegments;
  d.NbrBufs = dims.nbrBufs;
  d.NbrWrites = dims.nbrWrites;
  d.NbrPeaks = dims.nbrPeaks;
  d.ProcessingLevel = dims.processingLevel;
  d.SecondTof = dims.secondTof ? 1 : 0;
}

// Counters of an acquisition that has filled nothing yet.
void ResetCounters(SharedMemoryDescriptor& d) {
  d.iWaveform = d.iSegment = d.iBlock = d.iMemory = d.iBuf = d.iWrite = d.iRun = 0;
  d.iCube = 0;
  d.TotalBufsRecorded = d.TotalBufsProcessed = d.TotalBufsWritten = 0;
  d.TotalMemoriesProcessed = 0;
  // Negative sizes count as zero; 1 memory, 10 buffers and 4 writes give 40, saturated by Clamp32.
  d.TotalNbrMemories =
      Clamp32(static_cast<int64_t>(std::max(d.NbrMemories, 0)) * std::max(d.NbrBufs, 0) * std::max(d.NbrWrites, 0));
}

// Counters at the end of fill `fill`: every inner loop at its last index, so
// the filled buffer counts as complete for a reader.
void WriteCountersAfterFill(SharedMemoryDescriptor& d, int64_t fill, int64_t overall) {
  d.iBuf = SyntheticBufferOf(fill, d.NbrBufs);
  d.iWrite = SyntheticWriteOf(fill, d.NbrBufs, d.NbrWrites);
  d.iRun = 0;
  d.iWaveform = std::max(d.NbrWaveforms - 1, 0);
  d.iSegment = std::max(d.NbrSegments - 1, 0);
  d.iBlock = std::max(d.NbrBlocks - 1, 0);
  d.iMemory = std::max(d.NbrMemories - 1, 0);
  // iCube is 16-bit, so the last cube index is clamped to 0..65535.
  d.iCube = static_cast<uint16_t>(std::clamp(d.NbrCubes - 1, 0, 65535));
  // Totals count fills from one: after fill 0 each reads 1.
  const int32_t total = Clamp32(fill + 1);
  d.TotalBufsRecorded = d.TotalBufsProcessed = d.TotalBufsWritten = total;
  // overall keeps counting across acquisitions, while the per-acquisition totals restart with
  // fills_ on each start or resize.
  d.OverallBufsProcessed = Clamp32(overall);
  // At least one memory counts per fill, so with NbrMemories 0, fill 4 gives 5.
  d.TotalMemoriesProcessed = Clamp32((fill + 1) * std::max(d.NbrMemories, 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// RequestContext

RequestContext::RequestContext(RecorderStandIn& recorder, RequestRecord& record)
    : recorder_(recorder), record_(record) {}

const std::string& RequestContext::event() const { return record_.event; }

// False when there is no descriptor yet or its mutex was not acquired; fn then does not run.
bool RequestContext::WithDescriptor(const std::function<void(SharedMemoryDescriptor&)>& fn) {
  return recorder_.WithDescriptor(fn);
}

// Fields keep call order; ServeRequest logs the record after the handler returns, so notes made
// later are lost.
void RequestContext::Note(std::string name, std::string value) {
  record_.fields.emplace_back(std::move(name), std::move(value));
}

// The descriptor passed should be one the caller holds, such as the one given inside
// WithDescriptor.
void RequestContext::NoteField(const SharedMemoryDescriptor& d, std::string_view name) {
  Note(std::string(name), FormatDescriptorField(d, name));
}

// ---------------------------------------------------------------------------
// RecorderStandIn

struct RecorderStandIn::Dispatch {
  // An event served under ResetMode::kLate: it stays set until `at`, when the dispatcher resets it
  // and only then runs `after`.
  struct Late {
    std::string name;
    NamedEvent* event;
    Clock::time_point at;
    std::vector<std::function<void()>> after;
  };
  // Events served under kNever and left set; only the presence of a key is consulted.
  std::map<std::string, bool, std::less<>> held;
  std::vector<Late> late;

  // Linear search; an event gets at most one entry because late events are skipped until their
  // reset.
  bool IsLate(std::string_view name) const {
    return std::any_of(late.begin(), late.end(), [&](const Late& l) { return l.name == name; });
  }
};

// No OS object is made here; Open creates them all.
RecorderStandIn::RecorderStandIn(RecorderConfig config, Notify notify)
    : notify_(std::move(notify)), config_(std::move(config)), buffers_(std::make_unique<AcquisitionBuffers>()) {
  // Standard request events are watched from the start; SetHandler adds further names.
  for (std::string_view e : kRequestEvents) watched_.emplace_back(e);
  InstallStandardHandlers(*this);
}

// Close returns at once when the recorder was never opened.
RecorderStandIn::~RecorderStandIn() { Close(); }

void RecorderStandIn::NotifyLine(const std::string& line) {
  if (notify_) notify_(line);
}

// Caller holds eventsMu_. Each name is opened once and cached; a failed open is not cached, so the
// next call tries again.
NamedEvent* RecorderStandIn::EventLocked(std::string_view fullName) {
  auto it = events_.find(fullName);
  if (it != events_.end()) return it->second.get();
  auto ev = NamedEvent::CreateOrOpen(fullName);
  if (!ev) return nullptr;
  NamedEvent* raw = ev.get();
  events_.emplace(std::string(fullName), std::move(ev));
  return raw;
}

bool RecorderStandIn::Open(std::string* error) {
  // Every failure tears down what was built so far, so a failed Open leaves no named object
  // behind.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    ReleaseAll();
    return false;
  };
  if (open_) return fail("already open");
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    const std::string invalid = config_.dims.Validate();
    if (!invalid.empty()) {
      if (error != nullptr) *error = invalid;
      return false;
    }
  }
  // What follows wipes a predecessor's state, so it must not touch a live one's.
  if (auto other = platform::LifeSign::Watch(kLifeSign); other && other->Alive()) {
    return fail(kAnotherRecorder);
  }
  // The descriptor mutex must exist before InitDescriptor writes through WithDescriptor.
  descriptorMutex_ = NamedMutex::CreateOrOpen(kDescriptorMutex);
  if (!descriptorMutex_)
    return fail("cannot create mutex " + std::string(kDescriptorMutex) + ": " + std::strerror(errno));
  mapBuffersMutex_ = NamedMutex::CreateOrOpen(kMapBuffersMutex);
  if (!mapBuffersMutex_)
    return fail("cannot create mutex " + std::string(kMapBuffersMutex) + ": " + std::strerror(errno));
  {
    // Both locks: events_ is under eventsMu_ and watched_ under knobMu_.
    std::scoped_lock lock(eventsMu_, knobMu_);
    for (std::string_view e : kAllEvents) {
      if (EventLocked(e) == nullptr) return fail("cannot create event " + std::string(e) + ": " + std::strerror(errno));
    }
    for (const std::string& e : watched_) {
      if (EventLocked(e) == nullptr) return fail("cannot create event " + e + ": " + std::strerror(errno));
    }
    // State events are cached as plain pointers; they stay valid until ReleaseAll clears events_.
    present_ = EventLocked(kPresentEvent);
    active_ = EventLocked(kActiveEvent);
    mapped_ = EventLocked(kMappedEvent);
    dataAvailable_ = EventLocked(kDataAvailableEvent);
    // A new recorder starts from nothing: a request a killed predecessor
    // left pending would otherwise be served from a mailbox this recorder
    // has just wiped, and its state events would tell of an acquisition
    // that no longer runs.
    for (auto& [name, event] : events_) event->Reset();
  }
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    // Buffers left by a predecessor are removed under acqMu_, which guards buffers_.
    AcquisitionBuffers::RemoveLeftovers();
  }
  // Before the life sign: a client that took the presence a killed
  // predecessor left set for this recorder's must find this recorder's
  // descriptor, not have its request fields overwritten by it later.
  std::string why;
  if (!InitDescriptor(&why)) return fail(why);
  // Only now a new life begins for clients: whatever they find from here on
  // (with presence set) is this recorder's.
  lifeSign_ = platform::LifeSign::Hold(kLifeSign);
  if (!lifeSign_) {
    // EAGAIN means another process took the life sign after the liveness check above.
    return fail(errno == EAGAIN ? kAnotherRecorder : "cannot take the life sign: " + std::string(std::strerror(errno)));
  }
  setDio4Timer_ = WaitableTimer::CreateOrOpen(kSetDio4Timer);
  resetDio4Timer_ = WaitableTimer::CreateOrOpen(kResetDio4Timer);
  if (!setDio4Timer_ || !resetDio4Timer_)
    return fail("cannot create the waitable timers: " + std::string(std::strerror(errno)));
  {
    std::lock_guard<std::mutex> lock(timerMu_);
    // Sets from before this run are not ours to report.
    setDio4Count_ = setDio4Timer_->SetCount();
    resetDio4Count_ = resetDio4Timer_->SetCount();
  }
  // The peak table is made for the configured dimensions even before any acquisition starts.
  bool peaksMade;
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    peaksMade = MakePeakTable(&why);
    acquiring_ = false;
    fills_ = 0;
  }
  if (!peaksMade) return fail(why);
  // Flags are cleared so a recorder reopened after Close runs its threads again.
  stopDispatcher_ = false;
  closeRequested_ = false;
  {
    std::lock_guard<std::mutex> lock(holdMu_);
    releaseHolds_ = false;
  }
  // Set before the threads start, since StartLocked, SetHandler and the fault methods check open_.
  open_ = true;
  dispatcher_ = std::thread([this] { DispatchLoop(); });
  dioWatcher_ = std::thread([this] { WatchDioStart(); });
  {
    // A pulse sent once the stand-in is present must find the watcher
    // waiting: a new thread can take long to run on a busy machine.
    NamedEvent* dioStart = nullptr;
    {
      std::lock_guard<std::mutex> lock(eventsMu_);
      dioStart = EventLocked(kDioStartEvent);
    }
    // Polls every millisecond for up to 10 s; if the watcher is still not waiting by then,
    // presence is set anyway.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (dioStart != nullptr && dioStart->Waiters() == 0 && Clock::now() < deadline) platform::Sleep(1);
  }
  // Presence is the last step, so a client that sees it finds every object ready.
  present_->Set();
  return true;
}

// Creates or reuses the shared descriptor and fills it with defaults, the configured dimensions
// and config field overrides, then publishes it in one copy.
bool RecorderStandIn::InitDescriptor(std::string* error) {
  descriptorMapping_ = SharedMapping::Create(kDescriptorMapping, sizeof(SharedMemoryDescriptor));
  if (!descriptorMapping_) {
    *error = "cannot create " + std::string(kDescriptorMapping) + ": " + std::strerror(errno);
    return false;
  }
  // A descriptor left behind by an earlier run is reused (clients may still
  // have it mapped), but it must be whole.
  if (descriptorMapping_->ObjectSize() < sizeof(SharedMemoryDescriptor) &&
      !descriptorMapping_->Resize(sizeof(SharedMemoryDescriptor))) {
    *error = "cannot size " + std::string(kDescriptorMapping) + ": " + std::strerror(errno);
    return false;
  }
  if (descriptorMapping_->Map() == nullptr || descriptorMapping_->MappedSize() < sizeof(SharedMemoryDescriptor)) {
    *error = "cannot map " + std::string(kDescriptorMapping) + ": " + std::strerror(errno);
    return false;
  }

  // Zeroed first, so every field not set below reads 0.
  SharedMemoryDescriptor d;
  std::memset(&d, 0, sizeof d);
  // Config takes acqMu_, so this must run without acqMu_ held, as Open does.
  const RecorderConfig config = Config();
  WriteDimensions(d, config.dims);
  d.NbrWaveforms = 1;
  d.NbrBlocks = 1;
  d.NbrMemories = 1;
  d.NbrCubes = 1;
  d.NbrRuns = 1;
  d.SampleInterval = 1e-9f;
  d.TofPeriod = 20000;
  d.BlockPeriod = 20000;
  d.SingleIonSignal = 2.5f;
  d.SingleIonSignal2 = 2.5f;
  d.MassCalibMode = 0;
  d.MassCalibMode2 = 0;
  d.NbrMassCalibParams = 2;
  d.NbrMassCalibParams2 = 2;
  // The second argument selects the calibration set written: 0 fills p, 1 fills p2.
  DefaultCalibration(config.dims.nbrSamples, 0, &d.p[0], &d.p[1]);
  DefaultCalibration(config.dims.nbrSamples, 1, &d.p2[0], &d.p2[1]);
  d.R0 = 3000.0f;
  d.DaqMode = config.daqMode;
  d.RecalibFreq = config.recalibFreq;
  ResetCounters(d);
  // Config fields override the defaults above, dimensions included; an unknown name or a bad value
  // fails Open.
  for (const auto& [name, value] : config.fields) {
    const auto ref = FindDescriptorField(name);
    if (!ref) {
      *error = "unknown descriptor field " + name;
      return false;
    }
    if (!ParseDescriptorField(d, *ref, value, error)) return false;
  }
  // descriptor_ is set only now, so WithDescriptor fails until the mapping is whole.
  descriptor_ = static_cast<SharedMemoryDescriptor*>(descriptorMapping_->view());
  // The whole struct is copied under the named mutex, so a client never reads a half-written
  // descriptor.
  if (!WithDescriptor([&](SharedMemoryDescriptor& shared) { shared = d; })) {
    *error = "descriptor mutex not acquired";
    return false;
  }
  return true;
}

// Caller holds acqMu_ when the recorder is running, since config_ is read. The table is always
// rebuilt from scratch.
bool RecorderStandIn::MakePeakTable(std::string* error) {
  RemovePeakTable();
  const int32_t count = config_.dims.nbrPeaks;
  // With no peaks there is no table, and that counts as success.
  if (count < 1) return true;
  const std::string name(kPeakTableMapping);
  // The old name is unlinked so Create makes a fresh object of the new size.
  SharedMapping::UnlinkName(name);
  const size_t bytes = sizeof(PeakParameter) * static_cast<size_t>(count);
  peakTable_ = SharedMapping::Create(name, bytes);
  if (!peakTable_ || peakTable_->Map() == nullptr || peakTable_->MappedSize() < bytes) {
    if (error != nullptr) *error = "cannot make " + name + ": " + std::strerror(errno);
    RemovePeakTable();
    return false;
  }
  auto* table = static_cast<PeakParameter*>(peakTable_->view());
  for (int32_t k = 0; k < count; ++k) table[k] = SyntheticPeak(k);
  return true;
}

void RecorderStandIn::RemovePeakTable() {
  if (!peakTable_) return;
  peakTable_->Unmap();
  peakTable_->Unlink();
  peakTable_.reset();
}

// exchange makes the teardown run once, even with concurrent callers.
void RecorderStandIn::Close() {
  if (!open_.exchange(false)) return;
  stopDispatcher_ = true;
  // Threads are joined before the objects they use are released.
  if (dispatcher_.joinable()) dispatcher_.join();
  if (dioWatcher_.joinable()) dioWatcher_.join();
  // Held mutexes go first: ending the acquisition writes the descriptor.
  std::vector<std::thread> holds;
  {
    std::lock_guard<std::mutex> lock(holdMu_);
    releaseHolds_ = true;
    // Swapped out under the lock and joined outside it, because each hold thread takes holdMu_ to
    // wait and to see releaseHolds_.
    holds.swap(holds_);
  }
  holdCv_.notify_all();
  for (auto& t : holds) t.join();
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    StopLocked();
  }
  present_->Reset();
  ReleaseAll();
}

// Runs on a half-built state from a failed Open, so each member is checked or reset even when
// absent.
void RecorderStandIn::ReleaseAll() {
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    buffers_->Remove();
    RemovePeakTable();
    acquiring_ = false;
  }
  // Cleared before the mapping goes, so WithDescriptor returns false from here on.
  descriptor_ = nullptr;
  if (descriptorMapping_) {
    descriptorMapping_->Unmap();
    descriptorMapping_->Unlink();
    descriptorMapping_.reset();
  }
  setDio4Timer_.reset();
  resetDio4Timer_.reset();
  {
    std::lock_guard<std::mutex> lock(eventsMu_);
    present_ = active_ = mapped_ = dataAvailable_ = nullptr;
    events_.clear();
  }
  mapBuffersMutex_.reset();
  descriptorMutex_.reset();
  // Last: clients take the recorder for gone from here on.
  lifeSign_.reset();
}

// True if a close request came before the deadline, false on timeout.
bool RecorderStandIn::WaitCloseRequested(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(closeMu_);
  return closeCv_.wait_for(lock, deadline, [&] { return closeRequested_.load(); });
}

// --- Acquisition -------------------------------------------------------------

bool RecorderStandIn::StartAcquisition(std::string* error) {
  std::lock_guard<std::mutex> lock(acqMu_);
  return StartLocked(error);
}

// Caller holds acqMu_. Starting while already acquiring changes nothing and succeeds.
bool RecorderStandIn::StartLocked(std::string* error) {
  if (!open_) {
    if (error != nullptr) *error = "not open";
    return false;
  }
  if (acquiring_) return true;
  SyntheticSetup setup;
  const Dimensions& dims = config_.dims;
  setup.nbrSamples = dims.nbrSamples;
  setup.nbrSegments = dims.nbrSegments;
  setup.nbrBufs = dims.nbrBufs;
  setup.nbrWrites = dims.nbrWrites;
  setup.nbrPeaks = dims.nbrPeaks;
  // Without a life sign the start count is 1.
  setup.startCount = lifeSign_ ? lifeSign_->Start() : 1;
  // The data keep the calibration the acquisition started with.
  if (!WithDescriptor([&](SharedMemoryDescriptor& d) {
        setup.calib[0][0] = d.p[0];
        setup.calib[0][1] = d.p[1];
        setup.calib[1][0] = d.p2[0];
        setup.calib[1][1] = d.p2[1];
      })) {
    if (error != nullptr) *error = "descriptor mutex not acquired";
    return false;
  }
  // Buffers come first; a peak table failure removes them again.
  if (!buffers_->Create(dims, error)) return false;
  if (!MakePeakTable(error)) {
    buffers_->Remove();
    return false;
  }
  // The counter rises on each start, giving StandInData_1.h5, StandInData_2.h5 and so on; it rises
  // even if the descriptor write below fails.
  ++dataFileCount_;
  const std::string dataFile = "StandInData_" + std::to_string(dataFileCount_) + ".h5";
  if (!WithDescriptor([&](SharedMemoryDescriptor& d) {
        WriteDimensions(d, dims);
        ResetCounters(d);
        std::memset(d.CurrentDataFileName, 0, sizeof d.CurrentDataFileName);
        std::memcpy(d.CurrentDataFileName, dataFile.data(), dataFile.size());
      })) {
    buffers_->Remove();
    if (error != nullptr) *error = "descriptor mutex not acquired";
    return false;
  }
  setup_ = setup;
  fills_ = 0;
  // dataAvailable is reset before mapped and active are set, so a reader never takes data-ready as
  // left from an earlier run.
  dataAvailable_->Reset();
  mapped_->Set();
  active_->Set();
  acquiring_ = true;
  // The first timed fill comes one period after start; a rate of 50 gives 20 ms.
  if (config_.bufferRate > 0.0) {
    nextTick_ = Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config_.bufferRate));
  }
  return true;
}

void RecorderStandIn::StopAcquisition() {
  std::lock_guard<std::mutex> lock(acqMu_);
  StopLocked();
}

// Caller holds acqMu_. Buffers stay mapped; only ReleaseAll removes them.
void RecorderStandIn::StopLocked() {
  if (!acquiring_) return;
  acquiring_ = false;
  active_->Reset();
  mapped_->Reset();
  dataAvailable_->Reset();
  // An empty file name marks that no acquisition writes a file.
  WithDescriptor(
      [](SharedMemoryDescriptor& d) { std::memset(d.CurrentDataFileName, 0, sizeof d.CurrentDataFileName); });
}

bool RecorderStandIn::AcquisitionActive() const {
  std::lock_guard<std::mutex> lock(acqMu_);
  return acquiring_;
}

int RecorderStandIn::PublishBuffers(int count) {
  std::lock_guard<std::mutex> lock(acqMu_);
  return PublishLocked(count);
}

// Caller holds acqMu_. Returns the number of buffers filled, 0 when idle or without buffers.
int RecorderStandIn::PublishLocked(int count) {
  if (!acquiring_ || config_.dims.nbrBufs <= 0) return 0;
  int done = 0;
  for (; done < count; ++done) {
    // Readers woken by the last set have had their time; the buffer changes now.
    dataAvailable_->Reset();
    buffers_->Fill(setup_, fills_);
    // The index is taken before the increment, so the first fill publishes counters for fill 0.
    const int64_t fill = fills_++;
    const int64_t total = ++overallFills_;
    WithDescriptor([&](SharedMemoryDescriptor& d) { WriteCountersAfterFill(d, fill, total); });
    dataAvailable_->Set();
  }
  return done;
}

int64_t RecorderStandIn::FillCount() const {
  std::lock_guard<std::mutex> lock(acqMu_);
  return fills_;
}

// The new dimensions are stored only after they validate.
bool RecorderStandIn::SetDimensions(const Dimensions& dims, std::string* error) {
  std::lock_guard<std::mutex> lock(acqMu_);
  const std::string invalid = dims.Validate();
  if (!invalid.empty()) {
    if (error != nullptr) *error = invalid;
    return false;
  }
  config_.dims = dims;
  if (acquiring_) {
    // While acquiring, buffers and peaks are rebuilt and the fill count restarts at 0.
    if (!buffers_->Create(dims, error) || !MakePeakTable(error)) {
      // Without its mappings the acquisition cannot go on.
      StopLocked();
      return false;
    }
    setup_.nbrSamples = dims.nbrSamples;
    setup_.nbrSegments = dims.nbrSegments;
    setup_.nbrBufs = dims.nbrBufs;
    setup_.nbrWrites = dims.nbrWrites;
    setup_.nbrPeaks = dims.nbrPeaks;
    fills_ = 0;
  } else if (open_ && !MakePeakTable(error)) {
    return false;
  }
  // When closed there is no descriptor and this write does nothing.
  WithDescriptor([&](SharedMemoryDescriptor& d) {
    WriteDimensions(d, dims);
    ResetCounters(d);
  });
  return true;
}

RecorderConfig RecorderStandIn::Config() const {
  std::lock_guard<std::mutex> lock(acqMu_);
  return config_;
}

SyntheticSetup RecorderStandIn::Setup() const {
  std::lock_guard<std::mutex> lock(acqMu_);
  return setup_;
}

// Called from the dispatcher each pass; fills the buffers due at config_.bufferRate.
void RecorderStandIn::TickAcquisition() {
  std::lock_guard<std::mutex> lock(acqMu_);
  if (!acquiring_ || config_.bufferRate <= 0.0) return;
  const auto now = Clock::now();
  if (now < nextTick_) return;
  // Rates above the dispatcher's pace fill a few buffers per pass.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config_.bufferRate));
  int due = 0;
  // At 1000 Hz the period is 1 ms; a pass 3.5 ms past nextTick_ advances it four times, so due is
  // 4. At most 100 are filled in one pass.
  while (now >= nextTick_ && due < 100) {
    nextTick_ += period;
    ++due;
  }
  // After a stall, go on from now rather than catching up in a burst.
  if (nextTick_ <= now) nextTick_ = now + period;
  PublishLocked(due);
}

// --- Descriptor ----------------------------------------------------------------

bool RecorderStandIn::WithDescriptor(const std::function<void(SharedMemoryDescriptor&)>& fn, uint32_t waitMs) {
  if (descriptor_ == nullptr || !descriptorMutex_) return false;
  if (!platform::Acquired(descriptorMutex_->Lock(waitMs))) {
    platform::DebugOutput("RecorderStandIn: descriptor mutex not acquired\n");
    return false;
  }
  // The guard releases the mutex when fn returns or throws.
  platform::NamedMutexRelease release(descriptorMutex_.get());
  fn(*descriptor_);
  return true;
}

// A copy taken under the mutex, or nullopt when it cannot be read.
std::optional<SharedMemoryDescriptor> RecorderStandIn::Descriptor() {
  SharedMemoryDescriptor copy;
  if (!WithDescriptor([&](SharedMemoryDescriptor& d) { copy = d; })) return std::nullopt;
  return copy;
}

// An unknown name and a lock failure are reported here; a bad value is reported by
// ParseDescriptorField through error.
bool RecorderStandIn::SetDescriptorField(std::string_view name, std::string_view value, std::string* error) {
  const auto ref = FindDescriptorField(name);
  if (!ref) {
    if (error != nullptr) *error = "unknown field " + std::string(name);
    return false;
  }
  bool parsed = false;
  if (!WithDescriptor([&](SharedMemoryDescriptor& d) { parsed = ParseDescriptorField(d, *ref, value, error); })) {
    if (error != nullptr) *error = "descriptor mutex not acquired";
    return false;
  }
  return parsed;
}

std::optional<std::string> RecorderStandIn::GetDescriptorField(std::string_view name, std::string* error) {
  const auto ref = FindDescriptorField(name);
  if (!ref) {
    if (error != nullptr) *error = "unknown field " + std::string(name);
    return std::nullopt;
  }
  std::string value;
  if (!WithDescriptor([&](SharedMemoryDescriptor& d) { value = FormatDescriptorField(d, *ref); })) {
    if (error != nullptr) *error = "descriptor mutex not acquired";
    return std::nullopt;
  }
  return value;
}

// --- Requests ----------------------------------------------------------------

void RecorderStandIn::SetHandler(std::string_view event, RequestHandler handler) {
  // Replaces any earlier handler; a new name is opened at once when the recorder is open,
  // otherwise by Open.
  const std::string name = FullObjectName(event);
  std::scoped_lock lock(eventsMu_, knobMu_);
  handlers_[name] = std::move(handler);
  if (std::find(watched_.begin(), watched_.end(), name) == watched_.end()) {
    watched_.push_back(name);
    if (open_) EventLocked(name);
  }
}

void RecorderStandIn::SetResetMode(std::string_view event, ResetMode mode, uint32_t delayMs) {
  const std::string name = FullObjectName(event);
  std::lock_guard<std::mutex> lock(knobMu_);
  // kNormal removes the entry, so an event without one resets normally.
  if (mode == ResetMode::kNormal) {
    resetModes_.erase(name);
  } else {
    resetModes_[name] = {mode, delayMs};
  }
}

std::vector<TimerRecord> RecorderStandIn::TimerLog() const {
  std::lock_guard<std::mutex> lock(timerMu_);
  return timerLog_;
}

// Stops the acquisition, withdraws presence and wakes WaitCloseRequested; the dispatcher then
// serves nothing more.
void RecorderStandIn::EndByCloseRequest() {
  {
    std::lock_guard<std::mutex> lock(acqMu_);
    StopLocked();
  }
  if (present_ != nullptr) present_->Reset();
  {
    std::lock_guard<std::mutex> lock(closeMu_);
    closeRequested_ = true;
  }
  closeCv_.notify_all();
  NotifyLine("closed");
}

// Runs on its own thread from Open until Close sets stopDispatcher_.
void RecorderStandIn::DispatchLoop() {
  Dispatch state;
  struct Watched {
    std::string name;
    NamedEvent* event;
    bool neverReset;
  };
  std::vector<Watched> watched;
  while (!stopDispatcher_) {
    const auto now = Clock::now();
    // Due late resets run first, each followed by its deferred actions.
    for (auto it = state.late.begin(); it != state.late.end();) {
      if (now < it->at) {
        ++it;
        continue;
      }
      it->event->Reset();
      for (auto& action : it->after) action();
      it = state.late.erase(it);
    }
    // After a close request nothing more is served; only late resets finish.
    if (closeRequested_) {
      if (state.late.empty()) break;
      platform::Sleep(1);
      continue;
    }

    // Events and modes are copied under the locks, and handlers run without them, so a handler may
    // call SetHandler or SetResetMode.
    watched.clear();
    {
      std::scoped_lock lock(eventsMu_, knobMu_);
      for (const std::string& name : watched_) {
        NamedEvent* ev = EventLocked(name);
        if (ev == nullptr) continue;
        auto mode = resetModes_.find(name);
        watched.push_back({name, ev, mode != resetModes_.end() && mode->second.first == ResetMode::kNever});
      }
    }
    for (const auto& w : watched) {
      const std::string& name = w.name;
      NamedEvent* ev = w.event;
      if (state.IsLate(name)) continue;
      auto held = state.held.find(name);
      if (held != state.held.end()) {
        // Served already and left set: not again until someone else reset
        // it or the knob is off.
        if (w.neverReset && ev->IsSet()) continue;
        state.held.erase(held);
      }
      if (!ev->IsSet()) continue;
      ServeRequest(name, ev, state);
      // A handler that asked to close ends the pass at once.
      if (closeRequested_) break;
    }

    PollTimers();
    TickAcquisition();
    platform::Sleep(1);
  }
}

// The start signal is a pulse: set, and reset 10 ms later. A thread waiting
// on the event sees it however late a polling loop would have looked.
void RecorderStandIn::WatchDioStart() {
  // The longest time before the thread sees stopDispatcher_.
  constexpr uint32_t kStopCheckMs = 100;
  NamedEvent* dioStart = nullptr;
  {
    std::lock_guard<std::mutex> lock(eventsMu_);
    dioStart = EventLocked(kDioStartEvent);
  }
  if (dioStart == nullptr) return;
  while (!stopDispatcher_) {
    const platform::WaitStatus set = dioStart->Wait(kStopCheckMs);
    if (set == platform::WaitStatus::kTimeout) continue;
    // Any status but a timeout or a set ends the thread.
    if (set != platform::WaitStatus::kSignalled) return;
    RequestRecord r;
    r.event = std::string(kDioStartEvent);
    log_.Append(std::move(r));
    // Waiting for the reset makes one pulse log once.
    while (!stopDispatcher_ && dioStart->WaitForReset(kStopCheckMs) == platform::WaitStatus::kTimeout) {
    }
  }
}

// Before serving, a due knob counts down sets of this event: after StallAt(event, 3, 50) the third
// set waits 50 ms before its handler runs.
void RecorderStandIn::ServeRequest(const std::string& name, NamedEvent* ev, Dispatch& state) {
  std::function<void()> restart;
  uint32_t stallMs = 0;
  {
    std::lock_guard<std::mutex> lock(knobMu_);
    auto due = due_.find(name);
    // Only an event with a knob is counted; the knob is removed when it fires.
    if (due != due_.end() && --due->second.sets == 0) {
      if (due->second.restart) restart = restart_;
      stallMs = due->second.stallMs;
      due_.erase(due);
    }
  }
  // Never returns: the new recorder finds this set and clears it.
  if (restart) restart();
  const auto stallEnd = Clock::now() + std::chrono::milliseconds(stallMs);
  while (Clock::now() < stallEnd && !stopDispatcher_) platform::Sleep(1);
  RequestRecord record;
  record.event = name;
  RequestContext ctx(*this, record);
  RequestHandler handler;
  ResetMode mode = ResetMode::kNormal;
  uint32_t delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(knobMu_);
    if (auto it = handlers_.find(name); it != handlers_.end()) handler = it->second;
    if (auto it = resetModes_.find(name); it != resetModes_.end()) {
      mode = it->second.first;
      delayMs = it->second.second;
    }
  }
  // Without a handler only the record is logged and the event handled by its mode. A handler's
  // exception becomes an error field.
  if (handler) {
    try {
      handler(ctx);
    } catch (const std::exception& e) {
      ctx.Note("error", e.what());
    }
  }
  // Logged before the reset, so whoever sees the reset finds the record.
  log_.Append(record);
  auto after = ctx.TakeAfterReset();
  // A handler may ask to leave the event set, overriding the configured mode.
  if (ctx.leaveSet()) mode = ResetMode::kNever;
  switch (mode) {
    case ResetMode::kNormal:
      ev->Reset();
      for (auto& action : after) action();
      break;
    case ResetMode::kNever:
      // Held events are skipped while still set; once someone resets them they can be served
      // again.
      state.held[name] = true;
      for (auto& action : after) action();
      break;
    case ResetMode::kLate:
      // Deferred actions run only after the late reset.
      state.late.push_back({name, ev, Clock::now() + std::chrono::milliseconds(delayMs), std::move(after)});
      break;
  }
}

// Compares each timer's set count with the last one seen; several sets between polls give one
// entry with the latest due time and count.
void RecorderStandIn::PollTimers() {
  if (!setDio4Timer_ || !resetDio4Timer_) return;
  std::lock_guard<std::mutex> lock(timerMu_);
  // Clients set the reset timer before the set timer; look in that order.
  const uint64_t resetCount = resetDio4Timer_->SetCount();
  if (resetCount != resetDio4Count_) {
    resetDio4Count_ = resetCount;
    timerLog_.push_back({std::string(kResetDio4Timer), resetDio4Timer_->LastDueTime(), resetCount});
  }
  const uint64_t setCount = setDio4Timer_->SetCount();
  if (setCount != setDio4Count_) {
    setDio4Count_ = setCount;
    timerLog_.push_back({std::string(kSetDio4Timer), setDio4Timer_->LastDueTime(), setCount});
  }
}

// --- Faults ------------------------------------------------------------------

bool RecorderStandIn::SignalEvent(std::string_view event, bool on) {
  // Opens the event if not yet cached, without adding it to the watched list.
  if (!open_) return false;
  NamedEvent* ev = nullptr;
  {
    std::lock_guard<std::mutex> lock(eventsMu_);
    ev = EventLocked(FullObjectName(event));
  }
  if (ev == nullptr) return false;
  return on ? ev->Set() : ev->Reset();
}

// A separate thread opens and locks the named mutex and keeps it until holdMs passes or Close
// releases all holds.
bool RecorderStandIn::HoldMutex(std::string_view name, uint32_t holdMs, uint32_t waitMs, std::string* error) {
  if (!open_) {
    if (error != nullptr) *error = "not open";
    return false;
  }
  std::promise<std::string> acquired;
  auto result = acquired.get_future();
  const std::string mutexName(name);
  std::thread t([this, mutexName, holdMs, waitMs, acquired = std::move(acquired)]() mutable {
    auto m = NamedMutex::CreateOrOpen(mutexName);
    if (!m) {
      acquired.set_value(std::string("cannot open mutex: ") + std::strerror(errno));
      return;
    }
    if (!platform::Acquired(m->Lock(waitMs))) {
      acquired.set_value("mutex not acquired");
      return;
    }
    acquired.set_value({});
    {
      std::unique_lock<std::mutex> lock(holdMu_);
      holdCv_.wait_for(lock, std::chrono::milliseconds(holdMs), [&] { return releaseHolds_; });
    }
    m->Unlock();
    NotifyLine("released " + mutexName);
  });
  {
    std::lock_guard<std::mutex> lock(holdMu_);
    holds_.push_back(std::move(t));
  }
  // Blocks until the thread has locked the mutex or given up after waitMs.
  const std::string why = result.get();
  if (!why.empty() && error != nullptr) *error = why;
  return why.empty();
}

// Locks the descriptor mutex on the calling thread; nothing in this file unlocks it.
bool RecorderStandIn::AcquireDescriptorMutex(uint32_t waitMs) {
  return descriptorMutex_ && platform::Acquired(descriptorMutex_->Lock(waitMs));
}

void RecorderStandIn::OnRestart(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(knobMu_);
  restart_ = std::move(action);
}

// Refused when no restart action is set. n counts sets of the event, and 0 cancels; a stall knob
// on the same event is replaced.
bool RecorderStandIn::RestartAt(std::string_view event, uint32_t n) {
  const std::string name = FullObjectName(event);
  std::lock_guard<std::mutex> lock(knobMu_);
  if (!restart_) return false;
  if (n == 0) {
    due_.erase(name);
  } else {
    due_[name] = DueKnob{n, true, 0};
  }
  return true;
}

void RecorderStandIn::StallAt(std::string_view event, uint32_t n, uint32_t ms) {
  const std::string name = FullObjectName(event);
  std::lock_guard<std::mutex> lock(knobMu_);
  if (n == 0) {
    due_.erase(name);
  } else {
    // Shares due_ with RestartAt, so this replaces a pending restart on the same event.
    due_[name] = DueKnob{n, false, ms};
  }
}

// Core dumps are turned off, then the process ends without releasing its named objects, leaving
// them for the next Open to wipe.
void RecorderStandIn::Abort() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  std::abort();
}

}  // namespace sorvik::sim
