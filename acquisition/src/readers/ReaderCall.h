// ReaderCall: the steps every live-data reader shares, for one call on the
// caller's thread.
//
//   ReaderCall call("QxGetTofSpectrumFromShMem");
//   if (out == nullptr) return call.Fail(QxError, "data array is NULL");
//   int32_t status = call.Begin();          // library, recorder, buffers,
//   if (status != QxSuccess) return status;  // descriptor snapshot
//   ... argument and level checks on call.descriptor() ...
//   return call.UnderSpectrumLock([&](const UpdateThread::BufferUse& use) {
//     ... bounded copy from use.views() ...
//   });
//
// Fail() logs "SorvikDll::<name>: <text>\n" and returns the status.
//
// Thread-safety: one ReaderCall belongs to one call on one thread.
#ifndef SORVIK_ACQUISITION_READER_CALL_H_
#define SORVIK_ACQUISITION_READER_CALL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "SorvikRecords.h"
#include "link/Library.h"
#include "link/UpdateThread.h"

namespace sorvik::acquisition {

// Failure texts of the readers.
inline constexpr const char* kTextNullArray = "data array is NULL";
inline constexpr const char* kTextSegmentIndex = "SegmentIndex out of range";
inline constexpr const char* kTextSegmentEndIndex = "SegmentEndIndex out of range";
inline constexpr const char* kTextBufIndex = "BufIndex out of range";
inline constexpr const char* kTextPeakIndex = "PeakIndex out of range";
inline constexpr const char* kTextWriteIndex = "WriteIndex out of range";
inline constexpr const char* kTextNotMapped = "buffers not mapped";
inline constexpr const char* kTextNoView = "failed to acquire map buf mutex.";
// A copy the mapped view cannot hold (the descriptor and the mappings
// disagree, as after a change of dimensions).
inline constexpr const char* kTextBeyondView = "requested data exceed the mapped buffer";
// A copy larger than the caller's array, as sized from the descriptor this
// thread was last handed (CallerDimensions.h).
inline constexpr const char* kTextCallerDimensions = "recorder dimensions changed since the caller's descriptor";
inline constexpr const char* kTextBadCount = "normalization count out of range";
inline constexpr const char* kTextPeakTable = "Error accessing peaks\n";

// How long a spectrum copy waits for "SorvikDll_MapBuffers_Mutex".
inline constexpr uint32_t kSpectrumLockWaitMs = 500;

class ReaderCall {
 public:
  // `name`: the export's name without its leading underscore.
  explicit ReaderCall(const char* name) : name_(name) {}
  ReaderCall(const ReaderCall&) = delete;
  ReaderCall& operator=(const ReaderCall&) = delete;

  // Logs the failure line and returns `status`.
  int32_t Fail(int32_t status, std::string_view text) const;

  // Initialises the library if needed and tests the recorder
  // (QxRecorderNotRunning), maps the buffers if they are not mapped
  // (QxAcquisitionInactive without an acquisition, else QxError) and refreshes
  // the snapshot (QxError). Returns QxSuccess when the reader may go on; every
  // failure is logged.
  int32_t Begin();

  // REQUIRES for the rest: Begin() returned QxSuccess.
  UpdateThread& context() const { return *context_; }
  const SharedMemoryDescriptor& descriptor() const { return snapshot_.get(); }
  // Refreshes the snapshot again; the old values stay when that fails.
  void RefreshDescriptor() { snapshot_.Refresh(); }

  // Waits up to 500 ms for the spectrum lock (QxError "failed to acquire map
  // buf mutex." while the buffers are mapped, else QxError "buffers not
  // mapped"; QxRecorderNotRunning as soon as the recorder the call began
  // with ends or is replaced), holds the buffers mapped (QxError "buffers not mapped" when they
  // no longer are), runs `copy` and returns its status. The lock and the hold
  // end before this returns.
  int32_t UnderSpectrumLock(const std::function<int32_t(const UpdateThread::BufferUse&)>& copy);

  // Holds the buffers mapped (QxError "buffers not mapped" when they no longer
  // are) and runs `copy`, without the spectrum lock.
  int32_t WithBuffers(const std::function<int32_t(const UpdateThread::BufferUse&)>& copy);

 private:
  const char* name_;
  UpdateThread* context_ = nullptr;
  // The recorder alive when the call began (its life-sign start count).
  uint64_t life_ = 0;
  DescriptorSnapshot snapshot_;
};

// True when elements [first, first + count) of `elementSize` bytes lie
// within a view of `viewBytes` bytes (also when count is 0). Negative
// values never fit; no intermediate value can overflow.
bool FitsView(int64_t first, int64_t count, size_t elementSize, size_t viewBytes);

// a * b + c in 64 bits for the index arithmetic of the buffers; false when a
// value is negative or the result would overflow.
bool MulAdd(int64_t a, int64_t b, int64_t c, int64_t* out);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_READER_CALL_H_
