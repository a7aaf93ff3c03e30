/*
 * Sends a caller's windows to the recorder through a shared block and adds the profiles it
 * returns, plus an optional spectrum, into the caller's arrays. The export wraps
 * GenerateSegmentProfilesFromEventData. That function checks its arguments and sizes the block
 * from a descriptor snapshot, then checks the caller's dimensions. Under ExchangeMutex it reuses
 * or recreates the kept mapping, writes the header and windows, zeroes the result area and runs a
 * request session carrying the mapping's name. It reads the results only when the block's second
 * word still equals S. The mapping is shared process-wide, so the mutex is held from resizing
 * through reading the results.
 */
#include "readers/EventDataProfiles.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "link/Library.h"
#include "link/NamedObjects.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "platform/Process.h"
#include "platform/SharedMapping.h"
#include "platform/Time.h"
#include "readers/CallerDimensions.h"
#include "readers/ReaderCall.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

constexpr const char* kLinePrefix = "SorvikDll::QxGenerateSegmentProfilesFromEventData: ";

// The kept mapping, its name and size are process-wide; one exchange at a
// time uses them.
std::mutex& ExchangeMutex() {
  // Allocated once and never deleted, so the mutex has no destructor that could run at process
  // exit.
  static std::mutex* mu = new std::mutex();
  return *mu;
}

void ReleaseKept(EventDataMapping& kept) {
  if (kept.mapping) {
    // Unmap first, then unlink the name, so no object stays behind under a name the next call
    // reuses.
    kept.mapping->Unmap();
    kept.mapping->Unlink();
  }
  // Size 0 never matches a real block size, which is at least 16 bytes, so the next call recreates
  // the mapping.
  kept.mapping.reset();
  kept.size = 0;
}

// Makes the kept mapping `size` bytes large under a fresh name. Returns
// QxSuccess, or QxError after logging what failed.
int32_t MakeMapping(EventDataMapping& kept, size_t size) {
  ReleaseKept(kept);
  // The name comes from the calling process and thread ids, so a mapping made on another thread
  // gets a different name.
  kept.name = "EventData_" + ToString(platform::CurrentProcessId()) + "_" + ToString(platform::CurrentThreadId());
  // An object left under this name (a process of the same id) may have
  // another size, which Create would keep.
  platform::SharedMapping::UnlinkName(kept.name);
  auto mapping = platform::SharedMapping::Create(kept.name, size);
  if (!mapping) {
    platform::DebugOutput(std::string(kLinePrefix) + "CreateFileMapping failed\n");
    return QxError;
  }
  // A view shorter than requested counts as failure, because the exchange writes `size` bytes
  // through it.
  if (mapping->Map() == nullptr || mapping->MappedSize() < size) {
    platform::DebugOutput(std::string(kLinePrefix) + "MapViewOfFile failed\n");
    // Here `kept` was already released with size 0, so the next call starts over.
    mapping->Unlink();
    return QxError;
  }
  kept.mapping = std::move(mapping);
  kept.size = size;
  return QxSuccess;
}

// The status for a reply whose second word is not S: the recorder's word,
// unless it would read as success or is no status at all.
int32_t ReplyStatus(int32_t word) {
  // Only words in the status range from QxRecorderNotRunning to QxWrongPolarity pass through.
  // QxSuccess is excluded so that a changed reply never reads as success.
  if (word == QxSuccess || word < QxRecorderNotRunning || word > QxWrongPolarity) return QxError;
  return word;
}

}  // namespace

int32_t GenerateSegmentProfilesFromEventData(int32_t nbrWindows, const double* windowStart, const double* windowEnd,
                                             int32_t bufIndex, float* profiles, bool optionFlag, float* spectrum) {
  UpdateThread* context = EnsureInitialized();
  // The recorder's presence is checked before acquisition activity, so a missing recorder reports
  // QxRecorderNotRunning, not QxAcquisitionInactive.
  if (context == nullptr || !context->CheckRecorderPresent()) return QxRecorderNotRunning;
  if (!context->CheckAcquisitionActive()) return QxAcquisitionInactive;
  if (windowStart == nullptr || windowEnd == nullptr || profiles == nullptr) return QxError;
  if (nbrWindows < 0) return QxOutOfBounds;
  DescriptorSnapshot snapshot;
  if (snapshot.Refresh() != QxSuccess) return QxError;
  const SharedMemoryDescriptor& d = snapshot.get();
  // The snapshot's NbrBufs bounds the buffer index. The recorder sees only this index through the
  // header.
  if (bufIndex < 0 || bufIndex >= d.NbrBufs) return QxOutOfBounds;
  const int32_t segments = d.NbrSegments;
  const int32_t samples = d.NbrSamples;
  // Negative counts would make the size arithmetic below meaningless.
  if (segments < 0 || samples < 0) return QxError;

  // 16 + 4 n (S + 4) [+ 4 N]: beyond 32 bits the block cannot be described.
  int64_t profileFloats = 0;
  int64_t size = 0;
  // Example: n=2, S=3, with a spectrum of N=4. profileFloats is 6, so size = (8+6)*4 + 16 + 16 =
  // 88, which is 16 header bytes, 32 window bytes, 24 profile bytes and 16 spectrum bytes. MulAdd
  // also rejects any negative operand.
  if (!MulAdd(nbrWindows, segments, 0, &profileFloats) ||
      !MulAdd(
          static_cast<int64_t>(nbrWindows) * 4 + profileFloats, 4,
          static_cast<int64_t>(kEventDataHeaderBytes) + (spectrum != nullptr ? 4 * static_cast<int64_t>(samples) : 0),
          &size) ||
      size > INT32_MAX) {
    return QxOutOfBounds;
  }
  // Before the recorder is asked, so the caller's arrays stay as they were.
  const bool withSpectrum = spectrum != nullptr;
  // The profile array must hold n*S floats and the spectrum array N floats, judged against the
  // thread's last handed-out descriptor.
  if (!CallerArrayHolds(d, [nbrWindows](const ArrayDimensions& a) { return nbrWindows * a.segments; }) ||
      (withSpectrum && !CallerArrayHolds(d, [](const ArrayDimensions& a) { return a.samples; }))) {
    platform::DebugOutput(std::string(kLinePrefix) + kTextCallerDimensions + "\n");
    return QxError;
  }

  // Held until return, so no other thread resizes or rewrites the block while this call reads
  // results from it.
  std::lock_guard<std::mutex> exchange(ExchangeMutex());
  EventDataMapping& kept = TheNamedObjects().EventData();
  // An equal size reuses the kept mapping and its name. Any other size, including the 0 after a
  // release, makes a fresh one.
  if (static_cast<size_t>(size) != kept.size) {
    const int32_t made = MakeMapping(kept, static_cast<size_t>(size));
    if (made != QxSuccess) return made;
  }
  // Start tick for the duration logged on success.
  const uint32_t start = platform::TickCount();

  auto* block = static_cast<unsigned char*>(kept.mapping->view());
  // Flags example: optionFlag true with a spectrum gives 1 + 2 = 3. Neither gives 0.
  const int32_t header[4] = {nbrWindows, segments, bufIndex, (optionFlag ? 1 : 0) + (spectrum != nullptr ? 2 : 0)};
  std::memcpy(block, header, sizeof header);
  unsigned char* windows = block + kEventDataHeaderBytes;
  for (int32_t k = 0; k < nbrWindows; ++k) {
    // Window k occupies 16 bytes at offset 16k: its start, then its end, copied bytewise, so no
    // alignment is assumed.
    std::memcpy(windows + kEventDataWindowBytes * k, &windowStart[k], sizeof(double));
    std::memcpy(windows + kEventDataWindowBytes * k + sizeof(double), &windowEnd[k], sizeof(double));
  }
  unsigned char* results = windows + kEventDataWindowBytes * static_cast<size_t>(nbrWindows);
  // Zeroes every byte after the windows, profiles and spectrum alike, so stale results from an
  // earlier call cannot be added.
  std::memset(results, 0, static_cast<size_t>(size) - static_cast<size_t>(results - block));

  {
    RequestSession session(*context);
    // A failed Begin returns its status before the recorder sees the block.
    const int32_t begun = session.Begin(EventId::kGenerateSegProfilesFromEventData);
    if (begun != QxSuccess) return begun;
    HandshakeSpec handshake;
    handshake.event = EventId::kGenerateSegProfilesFromEventData;
    // 1 ms sleeps, measured by the tick count, up to the API time-out.
    handshake.poll = PollSpec{PollSpec::Order::kWaitThenSleep, 1, 0, PollSpec::Compare::kExceeds, 0};
    handshake.timeoutText = "SorvikDll: Timeout in QxGenerateSegmentProfilesFromEventData function\n";
    handshake.resetOnTimeout = true;
    // The mailbox carries only the mapping's name. The windows and results travel in the block
    // itself.
    const int32_t status = session.Exchange(
        [&](SharedMemoryDescriptor& mailbox) {
          CopyField(mailbox.AttributeObject, sizeof mailbox.AttributeObject, kept.name.c_str());
        },
        handshake);
    // Results a recorder left as it ended are not taken.
    if (session.Conclude(status) != QxSuccess) return session.Conclude(status);
  }

  int32_t reply = 0;
  // The second header word is written as S above. Any other value there is the recorder's failure
  // status.
  std::memcpy(&reply, block + 4, sizeof reply);
  // On failure the caller's arrays are left untouched.
  if (reply != segments) return ReplyStatus(reply);

  const auto* area = reinterpret_cast<const float*>(results);
  // Adds with +=, so whatever the caller's arrays held before is kept and summed with the new
  // profiles.
  for (int64_t i = 0; i < profileFloats; ++i) profiles[i] += area[i];
  if (spectrum != nullptr) {
    // The spectrum follows directly after the n*S profile floats, as the header comment's layout
    // gives.
    const float* spectrumArea = area + profileFloats;
    for (int32_t i = 0; i < samples; ++i) spectrum[i] += spectrumArea[i];
  }
  platform::DebugOutput(std::string(kLinePrefix) + ToString(platform::TickCount() - start) + " ms to generate " +
                        ToString(nbrWindows) + " segment profiles\n");
  return QxSuccess;
}

}  // namespace sorvik::acquisition

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// The C export forwards its arguments unchanged; GuardedExport is given QxError as its fallback
// status.
QX_EXPORT int32_t _QxGenerateSegmentProfilesFromEventData(int32_t nbrWindows, const double* windowStart,
                                                          const double* windowEnd, int32_t bufIndex, float* profiles,
                                                          bool optionFlag, float* spectrum) {
  return GuardedExport("_QxGenerateSegmentProfilesFromEventData", int32_t{QxError}, [&] {
    return acq::GenerateSegmentProfilesFromEventData(nbrWindows, windowStart, windowEnd, bufIndex, profiles, optionFlag,
                                                     spectrum);
  });
}
