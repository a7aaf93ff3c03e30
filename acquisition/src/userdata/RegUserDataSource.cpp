/*
 * Gives a client its handles on a registered source's named objects: it opens and maps the value
 * and description blocks, opens or looks for the mutex, and reads counts and records from the
 * mappings. Both block openers share OpenAndMap, which hands over a mapping only when it both
 * opened and mapped. Each count stored in a block header is clamped to what the mapping can hold,
 * so Values() and Description() never reach past the mapping. ParseDescriptionRange is a free
 * helper that reads a "[min;max]" ending from a description text.
 */
#include "userdata/RegUserDataSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "common/NumberText.h"
#include "platform/ObjectNames.h"

namespace sorvik::acquisition {
namespace {

// The value block's header is its element count stored as a double, so the values start 8 bytes
// in.
constexpr size_t kCountBytes = sizeof(double);
// The description block's header is an int32, so its records start at byte 4.
constexpr size_t kDescCountBytes = sizeof(int32_t);

platform::MapResult OpenAndMap(const std::string& name, bool readOnly, std::unique_ptr<platform::SharedMapping>* out,
                               bool* mapFailed) {
  if (mapFailed != nullptr) *mapFailed = false;
  platform::MapResult result = platform::MapResult::kFailed;
  auto mapping = platform::SharedMapping::Open(name, readOnly, &result);
  if (!mapping) return result;
  // A block that opened but did not map is closed here, so the caller never holds an unmapped
  // handle; *mapFailed tells it which of the two steps failed.
  if (mapping->Map() == nullptr) {
    if (mapFailed != nullptr) *mapFailed = true;
    const int error = errno;  // kept for the caller's log line across the close
    mapping.reset();
    errno = error;
    return platform::MapResult::kFailed;
  }
  *out = std::move(mapping);
  return platform::MapResult::kOk;
}

// Clamping to the int32 maximum keeps a very large mapping from wrapping negative when its record
// count is cast.
int32_t Bounded(size_t records) {
  return static_cast<int32_t>(std::min<size_t>(records, std::numeric_limits<int32_t>::max()));
}

}  // namespace

RegUserDataSource::RegUserDataSource(std::string location) : location_(std::move(location)) {}

RegUserDataSource::~RegUserDataSource() = default;

platform::MapResult RegUserDataSource::OpenValues(bool writable, bool* mapFailed) {
  return OpenAndMap(ValueBlockName(), !writable, &values_, mapFailed);
}

platform::MapResult RegUserDataSource::OpenDescriptions(bool* mapFailed) {
  return OpenAndMap(DescriptionBlockName(), true, &descriptions_, mapFailed);
}

bool RegUserDataSource::OpenMutex() {
  mutex_ = platform::NamedMutex::CreateOrOpen(MutexName());
  return mutex_ != nullptr;
}

bool RegUserDataSource::MutexExists() const {
  // The name as the platform stores it, without its leading '/'.
  const std::string file = platform::ShmObjectName(platform::ObjectKind::kMutex, MutexName()).substr(1);
  const auto names = platform::ListNamespaceObjects();
  // std::binary_search gives a correct answer only when the listed names are in ascending order.
  return std::binary_search(names.begin(), names.end(), file);
}

int32_t RegUserDataSource::ValueCount() const {
  const size_t size = values_->MappedSize();
  if (size < kCountBytes) return 0;
  double stored = 0.0;
  std::memcpy(&stored, values_->view(), sizeof stored);
  // Example: a 40-byte mapping holds (40-8)/8 = 4 values. A stored 2.6 gives 3.1 and returns 3, a
  // stored 9.0 gives 9.5 and returns the capacity 4, and a stored 0.4 gives 0.9 and returns 0.
  const int32_t capacity = Bounded((size - kCountBytes) / sizeof(double));
  const double rounded = stored + 0.5;
  // Also catches NaN; a count the block cannot hold never indexes past it.
  if (!(rounded >= 1.0)) return 0;
  if (rounded >= static_cast<double>(capacity) + 1.0) return capacity;
  return static_cast<int32_t>(rounded);
}

double* RegUserDataSource::Values() const {
  return reinterpret_cast<double*>(static_cast<char*>(values_->view()) + kCountBytes);
}

int32_t RegUserDataSource::DescriptionCount() const {
  const size_t size = descriptions_->MappedSize();
  if (size < kDescCountBytes) return 0;
  int32_t stored = 0;
  std::memcpy(&stored, descriptions_->view(), sizeof stored);
  const int32_t capacity = Bounded((size - kDescCountBytes) / kUserDataDescriptionSize);
  // A negative stored count reads as 0, and a count too large for the mapping reads as the
  // mapping's capacity.
  return std::clamp(stored, 0, capacity);
}

std::string_view RegUserDataSource::Description(int32_t i) const {
  const size_t size = descriptions_->MappedSize();
  // The index is checked against the records that fit in the mapping, not against
  // DescriptionCount(), so a record past the stored count can still be read.
  if (i < 0 || size < kDescCountBytes ||
      static_cast<size_t>(i) >= (size - kDescCountBytes) / kUserDataDescriptionSize) {
    return {};
  }
  const char* record = static_cast<const char*>(descriptions_->view()) + kDescCountBytes +
                       kUserDataDescriptionSize * static_cast<size_t>(i);
  // strnlen stops at 256 bytes, so a record without a NUL never reads into the next record.
  return std::string_view(record, strnlen(record, kUserDataDescriptionSize));
}

bool ParseDescriptionRange(std::string_view description, double* min, double* max) {
  if (description.empty() || description.back() != ']') return false;
  const size_t open = description.rfind('[');
  const size_t semicolon = description.rfind(';');
  if (open == std::string_view::npos || semicolon == std::string_view::npos || open > semicolon) return false;
  // Example "Voltage [0;30]" (size 14): '[' is at 8 and ';' is at 10, so minText is "0" and
  // maxText is substr(11, 14-1-10-1) = "30". Because open must come before semicolon, "a;b[c]" is
  // refused.
  const std::string minText(description.substr(open + 1, semicolon - open - 1));
  const std::string maxText(description.substr(semicolon + 1, description.size() - 1 - semicolon - 1));
  double lo = 0.0;
  double hi = 0.0;
  if (!FromString(minText, lo) || !FromString(maxText, hi)) return false;
  *min = lo;
  *max = hi;
  return true;
}

}  // namespace sorvik::acquisition
