// The named fields of SharedMemoryDescriptor, addressable by name.
//
// The stand-in's commands set and show descriptor fields by their names
// ("NbrSamples", "CurrentDataFileName", "p[3]"), and its request log shows
// the fields a request carried. The table lists every named field in record
// order; the padding bytes are not in it.
//
// Pure functions over caller-owned records; thread-safe.
#ifndef SORVIK_SIMULATORS_RECORDER_DESCRIPTOR_FIELDS_H_
#define SORVIK_SIMULATORS_RECORDER_DESCRIPTOR_FIELDS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "SorvikRecords.h"

namespace sorvik::sim {

enum class FieldType { kInt32, kUInt32, kInt64, kUInt64, kFloat, kDouble, kByte, kUInt16, kText };

struct DescriptorField {
  const char* name;
  size_t offset;
  FieldType type;
  // Element count: text size in bytes for kText, 16 for the arrays p and p2,
  // else 1.
  size_t count;
};

// Every named field, in record order.
std::span<const DescriptorField> DescriptorFields();

// One addressed field: a table entry plus an element index ("p[3]" gives
// index 3; a plain array name addresses the whole array).
struct FieldRef {
  const DescriptorField* field;
  std::optional<size_t> index;
};

// Resolves "Name" or "Name[i]". Returns nullopt for an unknown name, an
// index on a scalar, or an index outside the array.
std::optional<FieldRef> FindDescriptorField(std::string_view name);

// The field's value as text: integers in decimal, floats with enough digits
// to read back exactly ("%.9g" / "%.17g"), text up to its NUL, a whole array
// as its 16 values separated by ",".
std::string FormatDescriptorField(const SharedMemoryDescriptor& d, const FieldRef& ref);
std::string FormatDescriptorField(const SharedMemoryDescriptor& d, std::string_view name);

// Parses `text` into the field. Numbers must be whole and in the type's
// range; a byte field takes 0..255, "true" or "false"; a text must fit with
// its NUL (the rest of the field is cleared); a whole array takes up to 16
// values separated by ",". On failure returns false, leaves the record
// unchanged and stores the reason in *error (when given).
bool ParseDescriptorField(SharedMemoryDescriptor& d, const FieldRef& ref, std::string_view text,
                          std::string* error = nullptr);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_DESCRIPTOR_FIELDS_H_
