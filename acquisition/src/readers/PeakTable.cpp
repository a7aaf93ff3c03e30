/*
 * Holds the recorder's peak table as one process-wide mapping. The mapping pointer is guarded by
 * an inner mutex, while PeakTableMutex serialises whole uses. PeakTableUse ties the two together:
 * it takes PeakTableMutex, maps the table, lets Entries read bounded ranges from it, and unmaps it
 * on destruction.
 */
#include "readers/PeakTable.h"

#include <cerrno>
#include <memory>
#include <string>

#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/SharedMapping.h"
#include "readers/ReaderCall.h"

namespace sorvik::acquisition {
namespace {

constexpr const char* kPeaksName = "SORVIKSharedMemoryPeaks";

struct PeakTableState {
  std::mutex mu;  // guards `mapping` itself; callers serialise use of the view
  std::unique_ptr<platform::SharedMapping> mapping;
};

PeakTableState& State() {
  // Never deleted, so no destructor runs on the state at process exit.
  static PeakTableState* state = new PeakTableState();
  return *state;
}

}  // namespace

bool MapPeaks() {
  PeakTableState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Any earlier mapping is dropped first, so a failure below leaves nothing mapped.
  s.mapping.reset();
  auto mapping = platform::SharedMapping::Open(kPeaksName, true);
  if (!mapping) {
    // errno is captured before string building and DebugOutput can change it.
    const int error = errno;
    platform::DebugOutput("SorvikDll: Could not open shared memory (peaks). LastError: " + ToString(error) + "\n");
    return false;
  }
  if (mapping->Map() == nullptr) {
    const int error = errno;
    platform::DebugOutput("SorvikDll: Could not map shared memory (peaks). LastError: " + ToString(error) + "\n");
    return false;
  }
  s.mapping = std::move(mapping);
  return true;
}

bool UnmapPeaks() {
  PeakTableState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.mapping.reset();
  return true;
}

const PeakParameter* PeakTableView() {
  PeakTableState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.mapping ? static_cast<const PeakParameter*>(s.mapping->view()) : nullptr;
}

size_t PeakTableBytes() {
  PeakTableState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.mapping ? s.mapping->MappedSize() : 0;
}

bool PeaksMapped() {
  PeakTableState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.mapping != nullptr;
}

std::recursive_mutex& PeakTableMutex() {
  static std::recursive_mutex* mu = new std::recursive_mutex();
  return *mu;
}

// lock_ is declared before mapped_, so the mutex is held before MapPeaks runs.
PeakTableUse::PeakTableUse() : lock_(PeakTableMutex()), mapped_(MapPeaks()) {}

// The destructor body unmaps first; lock_ is released afterwards, when the members are destroyed.
PeakTableUse::~PeakTableUse() { UnmapPeaks(); }

const PeakParameter* PeakTableUse::Entries(int64_t first, int64_t count) const {
  const PeakParameter* table = mapped_ ? PeakTableView() : nullptr;
  // Example: a 3-entry table asked for first=2, count=1 passes (end 3 ≤ 3); first=3 yields null.
  if (table == nullptr || !FitsView(first, count, sizeof(PeakParameter), PeakTableBytes())) return nullptr;
  return table;
}

}  // namespace sorvik::acquisition
