/*
 * Provides the common frame of the live readers. Begin must run first: it sets the context and the
 * recorder's life stamp, maps the buffers and refreshes the descriptor snapshot. WithBuffers and
 * UnderSpectrumLock depend on these. Fail writes the "SorvikDll::<name>: <text>" line and returns
 * the given status. MulAdd and FitsView do overflow-checked index arithmetic, which the readers
 * use to bound every copy against the views.
 */
#include "readers/ReaderCall.h"

#include <string>

#include "QxRetVal.h"
#include "link/NamedObjects.h"
#include "link/RecorderMutexWait.h"
#include "platform/Debug.h"
#include "platform/NamedMutex.h"

namespace sorvik::acquisition {

int32_t ReaderCall::Fail(int32_t status, std::string_view text) const {
  std::string line = "SorvikDll::";
  line += name_;
  line += ": ";
  line += text;
  line += "\n";
  platform::DebugOutput(line);
  return status;
}

int32_t ReaderCall::Begin() {
  context_ = EnsureInitialized();
  if (context_ == nullptr || !context_->CheckRecorderPresent()) {
    return Fail(QxRecorderNotRunning, "no running Sorvik recorder present");
  }
  // Records which recorder run is live, so that the lock wait below can tell when that recorder
  // has ended.
  life_ = context_->LiveRecorderStart();
  // Buffers already mapped are left as they are; only an unmapped state triggers MapBuffers.
  if (!context_->BuffersMapped() && !context_->MapBuffers()) {
    if (!AcquisitionRunning()) return Fail(QxAcquisitionInactive, "MapBuffers() failed (no active acquisition)");
    return Fail(QxError, "MapBuffers() failed");
  }
  const int32_t copied = snapshot_.Refresh();
  if (copied == QxRecorderNotRunning) return Fail(QxRecorderNotRunning, "no running Sorvik recorder present");
  if (copied != QxSuccess) return Fail(QxError, "QxGetDescriptor() failed");
  return QxSuccess;
}

int32_t ReaderCall::UnderSpectrumLock(const std::function<int32_t(const UpdateThread::BufferUse&)>& copy) {
  platform::NamedMutex* lock = TheNamedObjects().MapBuffersMutex();
  // Without the named mutex the wait counts as failed, and no copy is made.
  const RecorderMutexWait held = lock != nullptr ? LockWhileRecorderLives(*context_, life_, *lock, kSpectrumLockWaitMs)
                                                 : RecorderMutexWait::kFailed;
  // A spectrum of a recorder that ended meanwhile is no live spectrum.
  if (held == RecorderMutexWait::kRecorderGone) return Fail(QxRecorderNotRunning, "no running Sorvik recorder present");
  if (held != RecorderMutexWait::kHeld) {
    // The failure text tells whether the buffers are still mapped.
    return Fail(QxError, context_->BuffersMapped() ? kTextNoView : kTextNotMapped);
  }
  // Releases the named mutex when this scope ends, after the copy has returned.
  platform::NamedMutexRelease release(lock);
  return WithBuffers(copy);
}

int32_t ReaderCall::WithBuffers(const std::function<int32_t(const UpdateThread::BufferUse&)>& copy) {
  // The hold keeps an unmap (the update thread's at the end of an
  // acquisition) from taking the views away during the copy, without
  // touching the keep flag a caller of _QxGetSharedMemory may have set.
  UpdateThread::BufferUse use(*context_);
  if (!use.ok()) return Fail(QxError, kTextNotMapped);
  return copy(use);
}

bool MulAdd(int64_t a, int64_t b, int64_t c, int64_t* out) {
  // Negative operands are refused, so every index built from them is non-negative.
  if (a < 0 || b < 0 || c < 0) return false;
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return false;
  return !__builtin_add_overflow(product, c, out);
}

bool FitsView(int64_t first, int64_t count, size_t elementSize, size_t viewBytes) {
  if (first < 0 || count < 0) return false;
  int64_t end = 0;
  if (__builtin_add_overflow(first, count, &end)) return false;
  // Example: a 10-byte view of 4-byte floats holds 2 elements. first 1 with count 1 ends at 2 and
  // passes; count 2 ends at 3 and fails.
  const uint64_t elements = viewBytes / elementSize;
  return static_cast<uint64_t>(end) <= elements;
}

}  // namespace sorvik::acquisition
