/*
 * Reads and writes the values of a registered user-data source, which is a shared value block with
 * a mutex and per-element descriptions, named by its location. Each call is first admitted and
 * tied to the live recorder's life-sign start, and every mutex wait through LockSource ends with
 * QxRecorderNotRunning once that recorder ends or is replaced. The readers open the values
 * read-only and report a missing block as QxFileNotFound. The writer and the target calls open
 * them writable and also open the descriptions. Setting a target uses the last value as a
 * pending-change flag, which this code raises and then waits to see cleared.
 */
#include "userdata/RegUserDataAccess.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "link/RecorderMutexWait.h"
#include "platform/Debug.h"
#include "platform/Time.h"
#include "requests/RequestRoundTrip.h"
#include "userdata/RegUserDataSource.h"
#include "userdata/TextGuardedExport.h"

namespace sorvik::acquisition {
namespace {

// The sleep between flag checks in SetRegUserDataTarget; at the default 500 ms time-out, the wait
// for a free flag sleeps at most about 50 times.
constexpr uint32_t kFlagPollSleepMs = 10;

// The recorder a call began with: a source's values are that recorder's.
struct Caller {
  UpdateThread* context = nullptr;
  // The value of LiveRecorderStart() at admission; Admit refuses 0, so a held Caller always names
  // a running recorder.
  uint64_t life = 0;
};

// Takes the source's mutex (waited for ApiTimeout): QxSuccess when held;
// QxRecorderNotRunning, not held, when the caller's recorder ended or was
// replaced meanwhile (its values are a dead recorder's); QxTimeout else.
int32_t LockSource(const Caller& caller, RegUserDataSource& source) {
  // SetApiTimeout keeps the time-out at 1 or more, so the cast to uint32_t never wraps a negative
  // value.
  switch (LockWhileRecorderLives(*caller.context, caller.life, source.mutex(), static_cast<uint32_t>(ApiTimeout()))) {
    case RecorderMutexWait::kHeld:
      return QxSuccess;
    case RecorderMutexWait::kRecorderGone:
      return QxRecorderNotRunning;
    // Every other wait result, including the mutex not had in time, becomes QxTimeout.
    default:
      return QxTimeout;
  }
}

// Opens the value block read-only and the mutex for the two readers:
// QxFileNotFound when the block does not exist, QxError (logged with `prefix`)
// on another failure.
int32_t OpenForReading(RegUserDataSource& source, const char* location, const char* prefix) {
  bool mapFailed = false;
  // mapFailed tells which step failed, so the log can name MapViewOfFile or OpenFileMapping.
  const platform::MapResult r = source.OpenValues(false, &mapFailed);
  if (r == platform::MapResult::kNotFound) return QxFileNotFound;
  if (r != platform::MapResult::kOk) {
    // errno is read at once, before building the log string can change it.
    const int error = errno;
    platform::DebugOutput(std::string(prefix) + (mapFailed ? "MapViewOfFile" : "OpenFileMapping") +
                          " failed for location " + location + ". GetLastError(): " + ToString(error) + "\n");
    return QxError;
  }
  if (!source.OpenMutex()) {
    const int error = errno;
    platform::DebugOutput(std::string(prefix) + "OpenMutex failed for location " + location +
                          ". GetLastError(): " + ToString(error) + "\n");
    return QxError;
  }
  return QxSuccess;
}

// The mutex is opened last, once the blocks are known to exist, so asking
// for an unknown location leaves no object behind.
bool OpenAll(RegUserDataSource& source) {
  // The && chain short-circuits, so the descriptions are opened only after the values, and the
  // mutex only after both.
  return source.OpenValues(true) == platform::MapResult::kOk && source.OpenDescriptions() == platform::MapResult::kOk &&
         source.OpenMutex();
}

// A recorder that ends between AdmitRequest and LiveRecorderStart gives 0 and therefore
// QxRecorderNotRunning.
int32_t Admit(Caller* caller) {
  const int32_t status = AdmitRequest(StateRule::kNone, &caller->context);
  if (status != QxSuccess) return status;
  caller->life = caller->context->LiveRecorderStart();
  return caller->life != 0 ? QxSuccess : QxRecorderNotRunning;
}

}  // namespace

int32_t UpdateUserData(const char* location, int32_t nbrElements, const double* data) {
  Caller caller;
  int32_t status = Admit(&caller);
  if (status != QxSuccess) return status;
  // Admission runs before the argument checks, so null arguments with no recorder running answer
  // QxRecorderNotRunning rather than QxError.
  if (data == nullptr || location == nullptr) return QxError;
  RegUserDataSource source(location);
  // Unlike the readers, this call reports any open failure as QxError, a missing block included.
  if (source.OpenValues(true) != platform::MapResult::kOk || !source.OpenMutex()) return QxError;
  const int32_t n = source.ValueCount();
  // The count must match exactly: a 4-value source refuses both 3 and 5 with QxOutOfBounds, and it
  // does so before any mutex wait.
  if (nbrElements != n) return QxOutOfBounds;
  status = LockSource(caller, source);
  if (status != QxSuccess) return status;
  // The guard releases the source mutex on every return after this point, so the copy happens
  // while the mutex is held.
  platform::NamedMutexRelease release(&source.mutex());
  std::memcpy(source.Values(), data, sizeof(double) * static_cast<size_t>(n));
  return QxSuccess;
}

int32_t ReadRegUserData(const char* location, int32_t nbrElements, double* data) {
  Caller caller;
  int32_t status = Admit(&caller);
  if (status != QxSuccess) return status;
  // A negative count is refused like 0 rather than copied.
  if (nbrElements < 1 || data == nullptr || location == nullptr) return QxError;
  RegUserDataSource source(location);
  status = OpenForReading(source, location, "SorvikDll::QxReadRegUserData: ");
  if (status != QxSuccess) return status;
  status = LockSource(caller, source);
  if (status != QxSuccess) return status;
  platform::NamedMutexRelease release(&source.mutex());
  // A shorter read is allowed: asking for 2 values from a 5-value source copies values[0] and
  // values[1]. The bound is tested under the mutex.
  if (nbrElements > source.ValueCount()) return QxOutOfBounds;
  std::memcpy(data, source.Values(), sizeof(double) * static_cast<size_t>(nbrElements));
  return QxSuccess;
}

int32_t QueryRegUserDataSize(const char* location, int32_t* nbrElements) {
  Caller caller;
  int32_t status = Admit(&caller);
  if (status != QxSuccess) return status;
  if (nbrElements == nullptr || location == nullptr) return QxError;
  RegUserDataSource source(location);
  status = OpenForReading(source, location, "SorvikDll::QxQueryRegUserDataSize: ");
  if (status != QxSuccess) return status;
  status = LockSource(caller, source);
  if (status != QxSuccess) return status;
  platform::NamedMutexRelease release(&source.mutex());
  *nbrElements = source.ValueCount();
  return QxSuccess;
}

int32_t GetRegUserDataTargetRange(const char* location, int32_t elementIndex, double* min, double* max) {
  // Unlike the other calls, the output pointers are tested before admission, so a null min or max
  // gives QxError even when no recorder runs.
  if (min == nullptr || max == nullptr) return QxError;
  Caller caller;
  int32_t status = Admit(&caller);
  if (status != QxSuccess) return status;
  if (location == nullptr) return QxError;
  RegUserDataSource source(location);
  if (!OpenAll(source)) return QxError;
  // Descriptions are fixed at registration and read without the mutex.
  if (elementIndex < 0 || elementIndex >= source.ValueCount()) return QxOutOfBounds;
  // QxNoData means the element's description holds no range that ParseDescriptionRange accepts.
  return ParseDescriptionRange(source.Description(elementIndex), min, max) ? QxSuccess : QxNoData;
}

int32_t SetRegUserDataTarget(const char* location, int32_t elementIndex, double elementValue, int32_t blockTimeMs) {
  Caller caller;
  int32_t status = Admit(&caller);
  if (status != QxSuccess) return status;
  if (location == nullptr) return QxError;
  RegUserDataSource source(location);
  if (!OpenAll(source)) return QxError;
  const int32_t n = source.ValueCount();
  // The last element is the flag, so valid indices run from 0 to n-2; n = 4 allows 0, 1 and 2, and
  // n of 1 or less refuses every index.
  if (elementIndex < 0 || elementIndex >= n - 1) return QxOutOfBounds;
  // Only a source whose last description is kPendingChangesFlagDescription accepts targets.
  if (source.Description(n - 1) != kPendingChangesFlagDescription) {
    platform::DebugOutput(
        "SorvikDll::QxSetRegUserDataTarget: the specified data source does not seem to support setting values!\n");
    return QxError;
  }
  double min = 0.0;
  double max = 0.0;
  if (!ParseDescriptionRange(source.Description(elementIndex), &min, &max)) return QxError;
  // Written so that a NaN target is refused too.
  if (!(elementValue >= min && elementValue <= max)) {
    platform::DebugOutput("SorvikDll::QxSetRegUserDataTarget: the specified value is not in the allowed range!\n");
    return QxError;
  }

  double* values = source.Values();
  double* flag = &values[n - 1];
  static constexpr const char* kExclusiveTimeout =
      "SorvikDll::QxSetRegUserDataTarget: timeout waiting for shared memory exclusive access!\n";

  // One pending change at a time: wait for a free flag, then write the
  // target and raise the flag in the same hold of the mutex.
  const uint32_t t0 = platform::TickCount();
  // Each pass takes the mutex and leaves the loop still holding it once the flag is 0. Otherwise
  // it unlocks, sleeps, and gives up after ApiTimeout ms of ticks since t0; the unsigned
  // subtraction stays right across a tick wrap.
  for (;;) {
    status = LockSource(caller, source);
    // Only mutex time-outs are logged; a recorder that is gone returns QxRecorderNotRunning
    // silently.
    if (status == QxTimeout) platform::DebugOutput(kExclusiveTimeout);
    if (status != QxSuccess) return status;
    if (*flag == 0.0) break;
    source.mutex().Unlock();
    platform::Sleep(kFlagPollSleepMs);
    if (platform::TickCount() - t0 >= static_cast<uint32_t>(ApiTimeout())) return QxTimeout;
  }
  // The break left the mutex held, so the target and the raised flag are written in one hold, and
  // the flag is never seen raised without its target.
  values[elementIndex] = elementValue;
  *flag = 1.0;
  source.mutex().Unlock();
  // A block time of 0 or less returns as soon as the flag is raised, without waiting for the
  // change to be taken.
  if (blockTimeMs <= 0) return QxSuccess;

  const uint32_t t1 = platform::TickCount();
  // Waits for the flag to fall back to 0; each test is made under the mutex, and the budget is
  // blockTimeMs of ticks from t1.
  for (;;) {
    status = LockSource(caller, source);
    if (status == QxTimeout) platform::DebugOutput(kExclusiveTimeout);
    if (status != QxSuccess) return status;
    const bool taken = *flag == 0.0;
    source.mutex().Unlock();
    if (taken) return QxSuccess;
    platform::Sleep(kFlagPollSleepMs);
    // Example: with blockTimeMs = 25, tests follow sleeps at about 10 and 20 ms, and after the
    // third sleep, at about 30 ms, the call gives up with QxTimeout.
    if (static_cast<int32_t>(platform::TickCount() - t1) >= blockTimeMs) {
      platform::DebugOutput("SorvikDll::QxSetRegUserDataTarget: timeout waiting for pending changes flag reset!\n");
      return QxTimeout;
    }
  }
}

}  // namespace sorvik::acquisition

namespace acq = sorvik::acquisition;

// Each export passes TextGuardedExport its name and its own unhandled-exception text, and forwards
// its arguments unchanged.
QX_EXPORT int32_t _QxUpdateUserData(const char* location, int32_t nbrElements, const double* data) {
  return acq::TextGuardedExport("_QxUpdateUserData", "SorvikDll::QxUpdateUserData: unhandled exception!\n",
                                [&] { return acq::UpdateUserData(location, nbrElements, data); });
}

QX_EXPORT int32_t _QxReadRegUserData(const char* location, int32_t nbrElements, double* data) {
  return acq::TextGuardedExport("_QxReadRegUserData", "SorvikDll::QxReadRegUserData: unhandled exception!\n",
                                [&] { return acq::ReadRegUserData(location, nbrElements, data); });
}

QX_EXPORT int32_t _QxQueryRegUserDataSize(const char* location, int32_t* nbrElements) {
  return acq::TextGuardedExport("_QxQueryRegUserDataSize", "SorvikDll::QxQueryRegUserDataSize unhandled exception!\n",
                                [&] { return acq::QueryRegUserDataSize(location, nbrElements); });
}

QX_EXPORT int32_t _QxGetRegUserDataTargetRange(const char* location, int32_t elementIndex, double* min, double* max) {
  return acq::TextGuardedExport("_QxGetRegUserDataTargetRange",
                                "SorvikDll::QxGetRegUserDataTargetRange: unhandled exception!\n",
                                [&] { return acq::GetRegUserDataTargetRange(location, elementIndex, min, max); });
}

QX_EXPORT int32_t _QxSetRegUserDataTarget(const char* location, int32_t elementIndex, double elementValue,
                                          int32_t blockTime) {
  return acq::TextGuardedExport(
      "_QxSetRegUserDataTarget", "SorvikDll::QxSetRegUserDataTarget: unhandled exception!\n",
      [&] { return acq::SetRegUserDataTarget(location, elementIndex, elementValue, blockTime); });
}
