#include "requests/OwedHandshakes.h"

#include <cstring>

#include "platform/SharedMapping.h"
#include "platform/Time.h"

namespace sorvik::acquisition {
namespace {

// Marks a recorded debt; a zeroed (new) object records none. The number
// changes with the layout, so a record of another layout reads as none.
constexpr uint32_t kOwedMagic = 0x4F574431;  // "OWD1"

struct Record {
  uint32_t magic;
  int32_t event;
  uint64_t recorder;
  int64_t due;
  uint64_t neverAfterMs;
  uint32_t pending;
  int32_t countCap;
  int32_t fill;
  int32_t reserved;
};
static_assert(sizeof(Record) <= kOwedHandshakesBytes);

// The record in the shared object, mapped on first use (and made, with
// `create`). A creator that ended before it sized the object left it empty;
// it is sized here.
Record* TheRecord(bool create) {
  platform::SharedMapping* mapping = TheNamedObjects().OwedHandshakes(create);
  if (mapping == nullptr) return nullptr;
  if (mapping->view() == nullptr) {
    if (mapping->ObjectSize() < kOwedHandshakesBytes && !mapping->Resize(kOwedHandshakesBytes)) return nullptr;
    if (mapping->Map() == nullptr) return nullptr;
  }
  if (mapping->MappedSize() < sizeof(Record)) return nullptr;
  return static_cast<Record*>(mapping->view());
}

bool KnownEvent(int32_t event) { return event >= 0 && static_cast<size_t>(event) < kEventCount; }
bool KnownFill(int32_t fill) { return fill >= 0 && fill <= static_cast<int32_t>(OwedFill::kBlankStep); }

}  // namespace

std::optional<Owed> ReadOwed() {
  const Record* r = TheRecord(false);
  if (r == nullptr || r->magic != kOwedMagic) return std::nullopt;
  // Whatever another build or a torn write left is not followed.
  if (!KnownEvent(r->event) || !KnownFill(r->fill) || r->due < 0 || r->countCap < 0) return std::nullopt;
  Owed owed;
  owed.event = static_cast<EventId>(r->event);
  owed.recorder = r->recorder;
  owed.pending = r->pending != 0;
  owed.neverAfterMs = r->neverAfterMs;
  owed.due = r->due;
  owed.countCap = r->countCap;
  owed.fill = static_cast<OwedFill>(r->fill);
  return owed;
}

void WriteOwed(const Owed& owed) {
  Record* r = TheRecord(true);
  if (r == nullptr) return;
  // The mark goes last, so a record is never marked before it is whole.
  r->magic = 0;
  r->event = static_cast<int32_t>(owed.event);
  r->recorder = owed.recorder;
  r->due = owed.due;
  r->neverAfterMs = owed.neverAfterMs;
  r->pending = owed.pending ? 1 : 0;
  r->countCap = owed.countCap;
  r->fill = static_cast<int32_t>(owed.fill);
  r->reserved = 0;
  __atomic_store_n(&r->magic, kOwedMagic, __ATOMIC_RELEASE);
}

void ClearOwed() {
  Record* r = TheRecord(false);
  if (r != nullptr) __atomic_store_n(&r->magic, 0u, __ATOMIC_RELEASE);
}

void WriteOwedFill(SharedMemoryDescriptor& d, OwedFill fill) {
  switch (fill) {
    case OwedFill::kNone:
      break;
    case OwedFill::kBlankDescription:
      std::memset(d.AttributeObject, 0, sizeof d.AttributeObject);
      break;
    case OwedFill::kBlankStep:
      d.CurrentStepAtBuf = 0;
      d.NbrMemoriesForCurrentStep = 0;
      break;
  }
}

uint64_t MonotonicMs() { return platform::HighResNanos() / 1000000u; }

}  // namespace sorvik::acquisition
