/*
 * Edits and queries the JSON set file through cJSON, with each parsed tree held by a unique_ptr
 * that frees it on every return. Saving reads the file and works out the values, either given or
 * read from the data source after range checks. It merges them into each matching location's
 * "Values" or appends a new location, then prints the tree and replaces the file whole. Querying
 * scans the elements in order and stops at the first one that answers.
 */
#include "setfiles/VmuRcSetFile.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/NumberText.h"
#include "http/VmuJson.h"
#include "platform/FileReplace.h"

namespace sorvik::powersupply {
namespace {

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;
using TextPtr = std::unique_ptr<char, void (*)(void*)>;

// The parsed file when it holds a JSON array, else null.
JsonPtr ReadArray(const char* setFile) {
  // Empty text, as from an empty file, fails to parse and is rejected like a non-array.
  JsonPtr none(nullptr, cJSON_Delete);
  const std::optional<std::string> text = ReadSetFileText(setFile);
  if (!text) return none;
  JsonPtr root(cJSON_Parse(text->c_str()), cJSON_Delete);
  return cJSON_IsArray(root.get()) ? std::move(root) : std::move(none);
}

// An [index, value] pair of "Values": its index, and its value when it has
// one of the right type.
struct Pair {
  int32_t index = 0;
  cJSON* value = nullptr;
};
// A non-array item, or one whose first member is not a number, is no pair. [3, "x"] or [3] gives
// index 3 with a null value: readers skip it, but MergeInto still updates it.
std::optional<Pair> PairOf(cJSON* item) {
  const cJSON* index = cJSON_IsArray(item) ? cJSON_GetArrayItem(item, 0) : nullptr;
  if (!cJSON_IsNumber(index)) return std::nullopt;
  cJSON* value = cJSON_GetArrayItem(item, 1);
  return Pair{index->valueint, cJSON_IsNumber(value) ? value : nullptr};
}

cJSON* NewPair(int32_t index, double value) {
  cJSON* pair = cJSON_CreateArray();
  cJSON_AddItemToArray(pair, cJSON_CreateNumber(index));
  cJSON_AddItemToArray(pair, cJSON_CreateNumber(value));
  return pair;
}

// The values to store: the caller's, or the source's current ones.
QxRetVal ValuesToStore(const char* location, int32_t count, const int32_t* indices, const double* given,
                       const DataSourceAccess& sources, std::vector<double>& out) {
  // The caller has already required count >= 1 and non-null indices, so out is never empty and the
  // copy reads exactly count doubles.
  out.assign(static_cast<size_t>(count), 0.0);
  if (given != nullptr) {
    std::memcpy(out.data(), given, out.size() * sizeof(double));
    return QxSuccess;
  }
  int32_t n = 0;
  if (sources.querySize(location, &n) != QxSuccess) return QxInvalidParameter;
  // Read once, after the first index passed its checks, so the codes come
  // in the same order as they would with one read per index.
  std::vector<double> current;
  for (int32_t k = 0; k < count; ++k) {
    // The last element of a settable source is its pending-changes flag.
    if (indices[k] < 0 || indices[k] > n - 2) return QxOutOfBounds;
    double minimum = 0;
    double maximum = 0;
    // A source that gives no target range for an element is taken as not settable.
    if (sources.targetRange(location, indices[k], &minimum, &maximum) != QxSuccess) return QxInvalidValue;
    if (current.empty()) {
      current.assign(static_cast<size_t>(n), 0.0);
      if (sources.read(location, n, current.data()) != QxSuccess) return QxError;
    }
    out[k] = current[indices[k]];
  }
  return QxSuccess;
}

// Updates the pairs of `values` whose index is given and appends the others.
void MergeInto(cJSON* values, int32_t count, const int32_t* indices, const std::vector<double>& stored) {
  // A pair whose index appears at several k is rewritten for each, and the last k wins. Several
  // pairs in the file with the same index are all updated. A value of the wrong type, as in [2,
  // "x"], is replaced by the number.
  std::vector<bool> present(static_cast<size_t>(count), false);
  cJSON* item = nullptr;
  cJSON_ArrayForEach(item, values) {
    const std::optional<Pair> pair = PairOf(item);
    if (!pair) continue;
    for (int32_t k = 0; k < count; ++k) {
      if (indices[k] != pair->index) continue;
      present[k] = true;
      // A pair written without its value gets one, rather than the value
      // being dropped while the call reports success.
      if (cJSON_GetArrayItem(item, 1) != nullptr) {
        cJSON_ReplaceItemInArray(item, 1, cJSON_CreateNumber(stored[k]));
      } else {
        cJSON_AddItemToArray(item, cJSON_CreateNumber(stored[k]));
      }
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    if (!present[k]) cJSON_AddItemToArray(values, NewPair(indices[k], stored[k]));
  }
}

}  // namespace

std::optional<std::string> ReadSetFileText(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file yields empty text, not nullopt; only a stream error counts as unreadable.
  if (file.bad()) return std::nullopt;
  return text.str();
}

QxRetVal SaveRdsToSetFileRc(const char* setFile, const char* location, int32_t nbrElements,
                            const int32_t* elementIndices, const double* elementValues,
                            const DataSourceAccess& sources) {
  if (setFile == nullptr || location == nullptr || elementIndices == nullptr || nbrElements < 1) return QxError;
  if (elementValues == nullptr && !sources.recorderRunning()) return QxRecorderNotRunning;
  // The file is read before any source is asked, so a missing file gives QxFileNotFound even when
  // the source would also fail.
  JsonPtr root = ReadArray(setFile);
  if (root == nullptr) return QxFileNotFound;
  std::vector<double> stored;
  const QxRetVal status = ValuesToStore(location, nbrElements, elementIndices, elementValues, sources, stored);
  if (status != QxSuccess) return status;

  bool found = false;
  cJSON* element = nullptr;
  cJSON_ArrayForEach(element, root.get()) {
    const std::optional<std::string> name = TextMember(element, "RdsName");
    cJSON* values = const_cast<cJSON*>(ArrayMember(element, "Values"));
    // Every element of this location that has a "Values" array is merged, not only the first. One
    // whose "Values" is missing or not an array does not count, and then a new object is appended
    // for the location.
    if (!name || *name != location || values == nullptr) continue;
    found = true;
    MergeInto(values, nbrElements, elementIndices, stored);
  }
  if (!found) {
    cJSON* source = cJSON_CreateObject();
    cJSON_AddStringToObject(source, "RdsName", location);
    cJSON* values = cJSON_AddArrayToObject(source, "Values");
    for (int32_t k = 0; k < nbrElements; ++k) cJSON_AddItemToArray(values, NewPair(elementIndices[k], stored[k]));
    cJSON_AddItemToArray(root.get(), source);
  }
  TextPtr printed(cJSON_Print(root.get()), cJSON_free);
  // A null from cJSON_Print and a failed replace both give QxError.
  if (printed == nullptr || !platform::ReplaceFile(setFile, printed.get())) return QxError;
  return QxSuccess;
}

QxRetVal QuerySetFileRc(const char* setFile, const char* itemType, int32_t index, double* value) {
  if (setFile == nullptr || itemType == nullptr || value == nullptr || index < 0) return QxError;
  const bool isCode = std::strcmp(itemType, "RC") == 0;
  const bool isIonMode = std::strcmp(itemType, "IM") == 0;
  if (!isCode && !isIonMode && itemType[0] != '/') return QxInvalidParameter;
  const JsonPtr root = ReadArray(setFile);
  if (root == nullptr) return QxFileNotFound;

  bool locationSeen = false;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, root.get()) {
    if (isIonMode) {
      const std::optional<std::string> mode = TextMember(element, "IonMode");
      if (!mode) continue;
      *value = *mode == "positive" ? 0.0 : 1.0;
      return QxSuccess;
    }
    if (isCode) {
      const cJSON* code = NumberMember(element, "RcCode");
      const cJSON* stored = NumberMember(element, "Value");
      if (code == nullptr || code->valueint != index || stored == nullptr) continue;
      *value = stored->valuedouble;
      return QxSuccess;
    }
    const std::optional<std::string> name = TextMember(element, "RdsName");
    if (!name || *name != itemType) continue;
    locationSeen = true;
    const cJSON* found = nullptr;
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, ArrayMember(element, "Values")) {
      const std::optional<Pair> pair = PairOf(item);
      if (pair && pair->index == index && pair->value != nullptr) found = pair->value;
    }
    // When a location element holds no usable pair for the index, the scan goes on to later
    // elements of the same name.
    if (found != nullptr) {
      *value = found->valuedouble;
      return QxSuccess;
    }
  }
  // "/x" absent from the file gives QxInvalidParameter. "/x" present without index 3 gives
  // QxNoData, and "RC" or "IM" with no match also gives QxNoData.
  return !isCode && !isIonMode && !locationSeen ? QxInvalidParameter : QxNoData;
}

}  // namespace sorvik::powersupply
