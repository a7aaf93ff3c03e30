/*
 * Maps the named fields of SharedMemoryDescriptor to byte offsets, element types and counts, and
 * converts them to and from text. A caller resolves a name such as "p[3]" with
 * FindDescriptorField, which yields a FieldRef into the static kFields table.
 * FormatDescriptorField and ParseDescriptorField then use that reference to read or write raw
 * bytes at the field's offset, so the table alone decides how each field's bytes are read. Parsing
 * works on a copy of the descriptor and writes it back only when every element parsed, so a failed
 * parse leaves the descriptor untouched.
 */
#include "recorder/DescriptorFields.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace sorvik::sim {
namespace {

// Stringising the member name keeps each table name identical to the struct member it measures,
// and offsetof ties the offset to the real layout. The count is the element count for arrays and
// the byte capacity for kText fields.
#define SORVIK_FIELD(name, type, count) \
  DescriptorField { #name, offsetof(SharedMemoryDescriptor, name), FieldType::type, count }

// Lookup is a linear scan in table order and returns the first match, so names must be unique.
// Among non-text fields only p and p2 have a count above one, so they are the only fields an index
// can address.
const DescriptorField kFields[] = {
    SORVIK_FIELD(NbrSamples, kInt32, 1),
    SORVIK_FIELD(NbrRawSamples, kInt32, 1),
    SORVIK_FIELD(NbrPeaks, kInt32, 1),
    SORVIK_FIELD(NbrWaveforms, kInt32, 1),
    SORVIK_FIELD(NbrSegments, kInt32, 1),
    SORVIK_FIELD(NbrBlocks, kInt32, 1),
    SORVIK_FIELD(NbrMemories, kInt32, 1),
    SORVIK_FIELD(NbrBufs, kInt32, 1),
    SORVIK_FIELD(NbrWrites, kInt32, 1),
    SORVIK_FIELD(NbrRuns, kInt32, 1),
    SORVIK_FIELD(iWaveform, kInt32, 1),
    SORVIK_FIELD(iSegment, kInt32, 1),
    SORVIK_FIELD(iBlock, kInt32, 1),
    SORVIK_FIELD(iMemory, kInt32, 1),
    SORVIK_FIELD(iBuf, kInt32, 1),
    SORVIK_FIELD(iWrite, kInt32, 1),
    SORVIK_FIELD(iRun, kInt32, 1),
    SORVIK_FIELD(TotalBufsRecorded, kInt32, 1),
    SORVIK_FIELD(TotalBufsProcessed, kInt32, 1),
    SORVIK_FIELD(TotalBufsWritten, kInt32, 1),
    SORVIK_FIELD(OverallBufsProcessed, kInt32, 1),
    SORVIK_FIELD(TotalNbrMemories, kInt32, 1),
    SORVIK_FIELD(TotalMemoriesProcessed, kInt32, 1),
    SORVIK_FIELD(RawDataRecordedBuf1, kUInt32, 1),
    SORVIK_FIELD(RawDataRecordedBuf2, kUInt32, 1),
    SORVIK_FIELD(RawDataLastElementInBuffer1, kUInt32, 1),
    SORVIK_FIELD(RawDataLastElementInBuffer2, kUInt32, 1),
    SORVIK_FIELD(RawDataProcessedBuf1, kUInt32, 1),
    SORVIK_FIELD(RawDataProcessedBuf2, kUInt32, 1),
    SORVIK_FIELD(RawDataWrittenBuf1, kUInt32, 1),
    SORVIK_FIELD(RawDataWrittenBuf2, kUInt32, 1),
    SORVIK_FIELD(SampleInterval, kFloat, 1),
    SORVIK_FIELD(TofPeriod, kInt32, 1),
    SORVIK_FIELD(NbrCubes, kInt32, 1),
    SORVIK_FIELD(BlockPeriod, kInt64, 1),
    SORVIK_FIELD(BlockPulseDelay, kInt64, 1),
    SORVIK_FIELD(BlockDelay, kInt64, 1),
    SORVIK_FIELD(SingleIonSignal, kFloat, 1),
    SORVIK_FIELD(SingleIonSignal2, kFloat, 1),
    SORVIK_FIELD(MassCalibMode, kInt32, 1),
    SORVIK_FIELD(MassCalibMode2, kInt32, 1),
    SORVIK_FIELD(NbrMassCalibParams, kInt32, 1),
    SORVIK_FIELD(NbrMassCalibParams2, kInt32, 1),
    SORVIK_FIELD(p, kDouble, 16),
    SORVIK_FIELD(p2, kDouble, 16),
    SORVIK_FIELD(R0, kFloat, 1),
    SORVIK_FIELD(dm, kFloat, 1),
    SORVIK_FIELD(m0, kFloat, 1),
    SORVIK_FIELD(SecondTof, kByte, 1),
    SORVIK_FIELD(chIniFileName, kText, 256),
    SORVIK_FIELD(CurrentDataFileName, kText, 256),
    SORVIK_FIELD(iCube, kUInt16, 1),
    SORVIK_FIELD(DaqMode, kInt32, 1),
    SORVIK_FIELD(AcquisitionMode, kInt32, 1),
    SORVIK_FIELD(CombineMode, kInt32, 1),
    SORVIK_FIELD(RecalibFreq, kInt32, 1),
    SORVIK_FIELD(AcquisitionLogText, kText, 256),
    SORVIK_FIELD(AcquisitionLogTime, kUInt64, 1),
    SORVIK_FIELD(TimeZero, kUInt64, 1),
    SORVIK_FIELD(Reserved, kUInt32, 1),
    SORVIK_FIELD(ProcessingLevel, kUInt32, 1),
    SORVIK_FIELD(AttributeType, kInt32, 1),
    SORVIK_FIELD(AttributeObject, kText, 256),
    SORVIK_FIELD(AttributeName, kText, 128),
    SORVIK_FIELD(AttributeInt, kInt32, 1),
    SORVIK_FIELD(AttributeDouble, kDouble, 1),
    SORVIK_FIELD(EnableVarNbrMemories, kByte, 1),
    SORVIK_FIELD(NbrSteps, kInt32, 1),
    SORVIK_FIELD(CurrentStepAtBuf, kInt32, 1),
    SORVIK_FIELD(NbrMemoriesForCurrentStep, kInt32, 1),
};
#undef SORVIK_FIELD

// Bytes per element, used to step from one array element to the next. kText counts single chars
// because its count is the byte capacity. The trailing return covers enum values outside the
// listed cases.
size_t ElementSize(FieldType t) {
  switch (t) {
    case FieldType::kInt32:
    case FieldType::kUInt32:
    case FieldType::kFloat:
      return 4;
    case FieldType::kInt64:
    case FieldType::kUInt64:
    case FieldType::kDouble:
      return 8;
    case FieldType::kUInt16:
      return 2;
    case FieldType::kByte:
    case FieldType::kText:
      return 1;
  }
  return 1;
}

// Copying with memcpy from the byte offset avoids misaligned or type-punned access, so any field
// type can be read at any offset the table gives.
template <typename T>
T Load(const SharedMemoryDescriptor& d, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&d) + offset, sizeof v);
  return v;
}

// Mirror of Load: it writes exactly sizeof(T) bytes, so T must match the field's ElementSize or
// the neighbouring field is overwritten.
template <typename T>
void Store(SharedMemoryDescriptor& d, size_t offset, T v) {
  std::memcpy(reinterpret_cast<char*>(&d) + offset, &v, sizeof v);
}

std::string FormatDouble(double v, int digits) {
  char buf[64];
  // Nine significant digits for floats and 17 for doubles are enough for the printed text to parse
  // back to the same value.
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string FormatElement(const SharedMemoryDescriptor& d, const DescriptorField& f, size_t index) {
  // For index 2 of p (double, 8 bytes) this reads at the offset of p plus 16.
  const size_t off = f.offset + index * ElementSize(f.type);
  switch (f.type) {
    case FieldType::kInt32:
      return std::to_string(Load<int32_t>(d, off));
    case FieldType::kUInt32:
      return std::to_string(Load<uint32_t>(d, off));
    case FieldType::kInt64:
      return std::to_string(Load<int64_t>(d, off));
    case FieldType::kUInt64:
      return std::to_string(Load<uint64_t>(d, off));
    case FieldType::kFloat:
      return FormatDouble(Load<float>(d, off), 9);
    case FieldType::kDouble:
      return FormatDouble(Load<double>(d, off), 17);
    case FieldType::kByte:
      return std::to_string(Load<uint8_t>(d, off));
    case FieldType::kUInt16:
      return std::to_string(Load<uint16_t>(d, off));
    case FieldType::kText: {
      // Text fields ignore the index and read from the field start. strnlen stops at count, so a
      // buffer with no NUL yields all count bytes instead of running past the field.
      const char* p = reinterpret_cast<const char*>(&d) + f.offset;
      return std::string(p, strnlen(p, f.count));
    }
  }
  return {};
}

template <typename T>
bool ParseInteger(std::string_view text, T* out) {
  T v{};
  const char* b = text.data();
  const char* e = text.data() + text.size();
  // from_chars refuses a leading '+', so one is skipped here. "+5" parses as 5, while "+" alone
  // leaves b == e and is refused, and unsigned types still reject "-1".
  if (!text.empty() && text[0] == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  // Refuses out-of-range values, which from_chars reports as an error, trailing text such as
  // "12x", and empty input.
  if (r.ec != std::errc() || r.ptr != e || b == e) return false;
  *out = v;
  return true;
}

bool ParseReal(std::string_view text, double* out) {
  // Empty text must be refused here: strtod consuming nothing would leave end at the end of the
  // empty string and the check below would pass.
  if (text.empty()) return false;
  // strtod needs a NUL-terminated string, so the view is copied first.
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // Trailing characters are refused, and so is any result for which strtod sets ERANGE. Leading
  // whitespace and forms strtod accepts, such as "inf", pass.
  if (end != s.c_str() + s.size() || errno == ERANGE) return false;
  *out = v;
  return true;
}

// Parses one element into a scratch copy; false on a malformed value.
bool ParseElement(SharedMemoryDescriptor& d, const DescriptorField& f, size_t index, std::string_view text,
                  std::string* error) {
  // Byte offset of the element. Only array fields use a non-zero index; text fields ignore it.
  const size_t off = f.offset + index * ElementSize(f.type);
  auto fail = [&](const char* what) {
    // The message names the field and quotes the rejected text, e.g. not a 32-bit integer for
    // NbrSamples: "abc".
    if (error != nullptr) *error = std::string(what) + " for " + f.name + ": \"" + std::string(text) + "\"";
    return false;
  };
  switch (f.type) {
    case FieldType::kInt32: {
      int32_t v;
      if (!ParseInteger(text, &v)) return fail("not a 32-bit integer");
      Store(d, off, v);
      return true;
    }
    case FieldType::kUInt32: {
      uint32_t v;
      if (!ParseInteger(text, &v)) return fail("not an unsigned 32-bit integer");
      Store(d, off, v);
      return true;
    }
    case FieldType::kInt64: {
      int64_t v;
      if (!ParseInteger(text, &v)) return fail("not a 64-bit integer");
      Store(d, off, v);
      return true;
    }
    case FieldType::kUInt64: {
      uint64_t v;
      if (!ParseInteger(text, &v)) return fail("not an unsigned 64-bit integer");
      Store(d, off, v);
      return true;
    }
    case FieldType::kUInt16: {
      uint16_t v;
      if (!ParseInteger(text, &v)) return fail("not an unsigned 16-bit integer");
      Store(d, off, v);
      return true;
    }
    case FieldType::kByte: {
      uint8_t v;
      // Byte fields also take the words true and false. Otherwise any integer from 0 to 255 is
      // accepted, so "256" fails.
      if (text == "true") {
        v = 1;
      } else if (text == "false") {
        v = 0;
      } else if (!ParseInteger(text, &v)) {
        return fail("not a byte value");
      }
      Store(d, off, v);
      return true;
    }
    case FieldType::kFloat: {
      double v;
      // The value is parsed as a double, then narrowed. Finite values beyond the float maximum,
      // e.g. 1e39, are refused instead of becoming infinity, while infinities and NaN pass
      // through.
      if (!ParseReal(text, &v) || (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())) {
        return fail("not a float");
      }
      Store(d, off, static_cast<float>(v));
      return true;
    }
    case FieldType::kDouble: {
      double v;
      if (!ParseReal(text, &v)) return fail("not a number");
      Store(d, off, v);
      return true;
    }
    case FieldType::kText: {
      // Room must remain for a terminating NUL, so a 256-byte field takes at most 255 characters.
      // An embedded NUL is refused because FormatElement would stop reading there.
      if (text.size() >= f.count) return fail("text too long");
      if (text.find('\0') != std::string_view::npos) return fail("text with a NUL byte");
      char* p = reinterpret_cast<char*>(&d) + f.offset;
      // Zero-filling the whole field first clears the tail of a longer earlier value, so the
      // stored text is NUL-terminated.
      std::memset(p, 0, f.count);
      std::memcpy(p, text.data(), text.size());
      return true;
    }
  }
  // Reached only for enum values outside the cases above.
  return fail("unknown type");
}

}  // namespace

// The span views the static table, so DescriptorField pointers taken from it stay valid for the
// whole run.
std::span<const DescriptorField> DescriptorFields() { return kFields; }

// Accepts a plain name or name[index]. E.g. "p[3]" gives the p entry with index 3, and "p[16]"
// fails because p holds 16 elements. "NbrSamples[0]" and "chIniFileName[0]" fail because only
// non-text fields with a count above one take an index.
std::optional<FieldRef> FindDescriptorField(std::string_view name) {
  std::optional<size_t> index;
  std::string_view base = name;
  const size_t bracket = name.find('[');
  if (bracket != std::string_view::npos) {
    // The bracket must close the name, so "p[3]x" is refused. "p[]" fails below because an empty
    // index does not parse.
    if (name.back() != ']') return std::nullopt;
    size_t i = 0;
    if (!ParseInteger(name.substr(bracket + 1, name.size() - bracket - 2), &i)) return std::nullopt;
    index = i;
    base = name.substr(0, bracket);
  }
  for (const auto& f : kFields) {
    if (base != f.name) continue;
    const bool isArray = f.type != FieldType::kText && f.count > 1;
    if (index && (!isArray || *index >= f.count)) return std::nullopt;
    return FieldRef{&f, index};
  }
  return std::nullopt;
}

std::string FormatDescriptorField(const SharedMemoryDescriptor& d, const FieldRef& ref) {
  const DescriptorField& f = *ref.field;
  // Scalars and text format as one value, and an indexed array reference formats just that
  // element.
  if (f.type == FieldType::kText || f.count == 1) return FormatElement(d, f, 0);
  if (ref.index) return FormatElement(d, f, *ref.index);
  // A whole array is joined with commas and no spaces, with all count elements included, e.g. 16
  // values for p.
  std::string out;
  for (size_t i = 0; i < f.count; ++i) {
    if (i > 0) out += ',';
    out += FormatElement(d, f, i);
  }
  return out;
}

// An unknown or malformed name gives an empty string, which cannot be told apart from an empty
// text field.
std::string FormatDescriptorField(const SharedMemoryDescriptor& d, std::string_view name) {
  const auto ref = FindDescriptorField(name);
  return ref ? FormatDescriptorField(d, *ref) : std::string();
}

bool ParseDescriptorField(SharedMemoryDescriptor& d, const FieldRef& ref, std::string_view text, std::string* error) {
  const DescriptorField& f = *ref.field;
  // All writes land in this copy and reach d only at the end, so a failure part way through an
  // array leaves d as it was.
  SharedMemoryDescriptor scratch = d;
  bool ok = true;
  if (f.type == FieldType::kText || f.count == 1) {
    ok = ParseElement(scratch, f, 0, text, error);
  } else if (ref.index) {
    ok = ParseElement(scratch, f, *ref.index, text, error);
  } else {
    // Splits on every comma: "1,2" gives two parts, and a trailing comma adds an empty part that
    // then fails to parse. Fewer parts than count update only the leading elements, and the rest
    // keep their values from d.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
      const size_t comma = text.find(',', start);
      parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // More values than elements are refused before anything is parsed.
    if (parts.size() > f.count) {
      if (error != nullptr) *error = std::string("more than ") + std::to_string(f.count) + " values for " + f.name;
      return false;
    }
    // Parsing stops at the first failing element, whose message is left in error.
    for (size_t i = 0; ok && i < parts.size(); ++i) ok = ParseElement(scratch, f, i, parts[i], error);
  }
  if (ok) d = scratch;
  return ok;
}

}  // namespace sorvik::sim
