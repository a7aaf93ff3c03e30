// What the requests of all client processes still owe the recorder.
//
// The recorder counts the hand-shakes of a counted exchange (a first one
// that announces the items, then one per item: the listings of sources and
// of descriptions, a registration's descriptions, the variable-memories
// steps) across calls and client processes, and it writes its answer into
// the mailbox before it resets the request's event. A call that leaves such
// an exchange part-way (its time-out, a clean-up, its process ended) leaves
// the recorder waiting for the rest, and may leave an answer still to come:
// the next exchange on that event would be taken for the rest, and the late
// answer would overwrite the next request's fields.
//
// So every counted exchange records, before each hand-shake it sends, what
// would be owed if it went no further (written ahead, so a process that ends
// in any way leaves it behind), and the next request of any process pays
// it before it writes the mailbox (RequestSession::Begin): it waits for the
// answer still to come and sends the hand-shakes still due, their answers
// dropped, the items blank. What is owed belongs to one life of the
// recorder: a recorder that ended or was replaced is owed nothing.
//
// The record is one small shared object ("SorvikDll_OwedHandshakes"),
// read and written only under the RC mutex.
//
// Thread-safety: REQUIRES the RC mutex held by the calling thread.
#ifndef SORVIK_ACQUISITION_OWED_HANDSHAKES_H_
#define SORVIK_ACQUISITION_OWED_HANDSHAKES_H_

#include <cstdint>
#include <optional>

#include "SorvikRecords.h"
#include "link/NamedObjects.h"

namespace sorvik::acquisition {

// What an owed hand-shake writes into the mailbox before its event is set.
enum class OwedFill : int32_t {
  kNone = 0,              // nothing (the item is asked for, its answer dropped)
  kBlankDescription = 1,  // AttributeObject: 256 zero bytes
  kBlankStep = 2,         // CurrentStepAtBuf and NbrMemoriesForCurrentStep: 0
};

struct Owed {
  EventId event = EventId::kStartDataAquisition;
  // The life-sign start count of the recorder the hand-shakes are owed to.
  uint64_t recorder = 0;
  // A hand-shake whose event was set and whose answer has not been seen.
  bool pending = false;
  // Monotonic milliseconds (system-wide) after which the pending hand-shake
  // counts as never answered: requests of other kinds no longer wait for it.
  uint64_t neverAfterMs = 0;
  // Hand-shakes still to send after the pending one.
  int64_t due = 0;
  // When above 0: `due` is the count the answer of the pending (or last)
  // hand-shake carries in AttributeInt, followed only from 1 to countCap.
  int32_t countCap = 0;
  OwedFill fill = OwedFill::kNone;
};

// The recorded debt; nullopt when nothing is owed (or the record cannot be
// had).
std::optional<Owed> ReadOwed();
// Records `owed`, replacing what was recorded.
void WriteOwed(const Owed& owed);
void ClearOwed();

// Writes `fill` into the mailbox `d`.
void WriteOwedFill(SharedMemoryDescriptor& d, OwedFill fill);

// Monotonic milliseconds, the same in every process.
uint64_t MonotonicMs();

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_OWED_HANDSHAKES_H_
