// A client's-eye view of what the recorder stand-in published, for tests:
// reads the shared objects the way a client process does and checks their
// contents against the synthetic data functions.
#ifndef SORVIK_TESTS_SIMULATORS_RECORDER_RECORDER_PROBE_H_
#define SORVIK_TESTS_SIMULATORS_RECORDER_RECORDER_PROBE_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "SorvikRecords.h"
#include "platform/SharedMapping.h"
#include "recorder/SyntheticData.h"

namespace sorvik::test {

// The shared descriptor, copied under the descriptor mutex.
std::optional<SharedMemoryDescriptor> ReadSharedDescriptor();

// Opens and maps `name` read-only; null when it does not exist or is empty.
std::unique_ptr<platform::SharedMapping> MapReadOnly(std::string_view name);

// File names in /dev/shm of this namespace's objects of `kind` (prefix
// "ev.", "mx.", "map.", "tm." after the namespace), without the prefix.
std::set<std::string> NamespaceObjects(std::string_view kind);

// Expects every acquisition mapping that exists to hold the synthetic data
// of `fills` buffers for the descriptor's dimensions and calibration.
void ExpectPublishedData(const SharedMemoryDescriptor& d, int64_t fills);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_SIMULATORS_RECORDER_RECORDER_PROBE_H_
