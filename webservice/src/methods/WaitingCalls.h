// Web-API calls that wait for the recorder: "QxWaitForNewData",
// "QxWaitForEndOfAcquisition", and the readers asked for the newest buffer
// with a negative buffer index (they wait for new data first).
//
// A waiting call holds one of the web server's worker threads for as long
// as it waits, so such calls are bounded twice: at most the limit set here
// wait at once (a call beyond it answers at once as if its time-out had
// passed, QxTimeout), and none waits longer than kMaxApiWaitMs (longer
// time-outs, and those that mean "no limit", are lowered to it). The
// limit keeps the workers that WebSocket connections do not occupy for
// every other request. Callers of SorvikDll itself keep its waits as they
// are.
//
// When the service shuts down, EndWaitingCalls makes every waiting call
// answer QxTimeout within about kWaitSliceMs: the calls wait in slices and
// look between them, so the web server's stop need not wait for them.
// Sliced, a call still answers as one call of the whole time would: a
// recorder that ends or dies during it gives QxRecorderNotRunning, as the
// library's own wait does.
//
// Thread-safety: any thread. The limit is set once at start-up.
#ifndef SORVIK_WEBSERVICE_WAITING_CALLS_H_
#define SORVIK_WEBSERVICE_WAITING_CALLS_H_

#include <algorithm>
#include <cstdint>
#include <functional>

#include "SorvikRecords.h"

namespace sorvik::ws {

inline constexpr int32_t kMaxApiWaitMs = 10000;
inline constexpr int32_t kWaitSliceMs = 100;

// Waiting calls allowed at once with `slotCount` WebSocket slots:
// slotCount - 1, and at least 1. The server has WorkerThreadsFor(slotCount)
// workers (ServiceOptions.h), of which WebSocket connections hold at most
// slotCount, so with these calls waiting too at least slotCount + 1 of the
// two per slot stay free (one with a single slot), and the spare workers
// beside them.
constexpr int WaitingCallLimitFor(int slotCount) { return std::max(slotCount - 1, 1); }
// Sets the limit (values below 1 count as 1); the default is that of the
// default 4 slots.
void SetWaitingCallLimit(int limit);

// From now on every waiting call, running or to come, answers QxTimeout
// (within kWaitSliceMs for a running one). Never undone.
void EndWaitingCalls();

// What a slice after the first one means when it finds no acquisition
// (QxAcquisitionInactive): the acquisition ended during the wait. A wait for
// its end then ends with QxSuccess; a wait for new data waits on, as one
// whole wait on the data event would.
enum class LaterInactive { kAcquisitionEnded, kWaitOn };

// One call of the library's wait, waiting at most `ms`.
using WaitSlice = std::function<int32_t(int32_t ms)>;

// Calls `slice` with time-outs of at most kWaitSliceMs until `timeoutMs`
// has passed (QxTimeout; a time-out of 0 still makes one call), waiting
// calls were ended (QxTimeout), or a slice answers other than QxTimeout:
// that answer is returned as it is, except a later slice's
// QxAcquisitionInactive (`inactive`). With `begun`, the first slice counts
// as a later one (the wait began with an earlier call).
int32_t WaitInSlices(int32_t timeoutMs, LaterInactive inactive, const WaitSlice& slice, bool begun = false);

// _QxWaitForNewData for the web API. A negative time-out is passed on (the
// library refuses it at once); otherwise the call waits at most
// kMaxApiWaitMs, and gives QxTimeout at once when the limit of waiting
// calls is reached.
int32_t ApiWaitForNewData(int32_t timeoutMs, SharedMemoryDescriptor* descriptor, bool waitForReset);

// _QxWaitForEndOfAcquisition for the web API: waits at most kMaxApiWaitMs
// (a negative time-out, which means no limit to the library, too), and
// gives QxTimeout at once when the limit of waiting calls is reached.
int32_t ApiWaitForEndOfAcquisition(int32_t timeoutMs);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WAITING_CALLS_H_
