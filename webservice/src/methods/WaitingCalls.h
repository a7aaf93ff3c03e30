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
//
// Thread-safety: any thread. The limit is set once at start-up.
#ifndef SORVIK_WEBSERVICE_WAITING_CALLS_H_
#define SORVIK_WEBSERVICE_WAITING_CALLS_H_

#include <algorithm>
#include <cstdint>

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
