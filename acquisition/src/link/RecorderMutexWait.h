// Waiting for a mutex shared with the recorder (the descriptor mutex, the
// RC mutex, a registered source's mutex) without outliving the recorder.
//
// A caller that waits for such a mutex on behalf of one life of the
// recorder (a life-sign start count, UpdateThread::LiveRecorderStart) has
// nothing more to do once that recorder has ended or was replaced: what it
// would read or write belongs to a recorder that is gone. The wait is cut
// into short slices, and between them, and once the mutex is had, the life
// is tested again. A mutex whose owner died holding it (as a killed
// recorder's are) counts as held only once the life sign has stayed alive
// for a moment: a dying process gives its mutexes up before its sign.
//
//   switch (LockWhileRecorderLives(*context, life, *mutex, ApiTimeout())) {
//     case RecorderMutexWait::kRecorderGone: return QxRecorderNotRunning;
//     case RecorderMutexWait::kHeld: break;
//     default: return QxTimeout;
//   }
//   platform::NamedMutexRelease release(mutex);
//
// Thread-safety: any thread.
#ifndef SORVIK_ACQUISITION_RECORDER_MUTEX_WAIT_H_
#define SORVIK_ACQUISITION_RECORDER_MUTEX_WAIT_H_

#include <cstdint>

#include "link/UpdateThread.h"
#include "platform/NamedMutex.h"

namespace sorvik::acquisition {

enum class RecorderMutexWait {
  kHeld,          // the caller owns the mutex and the recorder `life` still runs
  kTimeout,       // not had within the wait
  kFailed,        // the wait failed (errno holds the reason)
  kRecorderGone,  // the recorder `life` ended or was replaced; the mutex is not held
};

// Waits up to `ms` for `mutex` while the recorder whose life-sign start is
// `life` runs (a `life` of 0 is never running).
RecorderMutexWait LockWhileRecorderLives(UpdateThread& context, uint64_t life, platform::NamedMutex& mutex,
                                         uint32_t ms);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_RECORDER_MUTEX_WAIT_H_
