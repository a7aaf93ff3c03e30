/*
 * Turns elements of a "getall" reply into Vmu2OModule records and rescales the device's integers
 * into engineering units. ReadVmu2OModule checks every required key first, then reads digits so
 * that Scale() can divide the monitor value, set value, init values and limits. A malformed
 * optional limit list or init pair discards the whole element. ReadVmu2OValues re-reads only the
 * two live values for a digits count the caller supplies. Range picks an ion mode's limits by
 * index into both limit lists.
 */
#include "login/Vmu2OModule.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <limits>

#include "http/VmuJson.h"

namespace sorvik::powersupply {
namespace {

// A plain integer key: the integer part of the number, when it fits.
std::optional<int32_t> IntegerMember(const cJSON* object, const char* key) {
  const cJSON* number = NumberMember(object, key);
  if (number == nullptr) return std::nullopt;
  // The fractional part is dropped before the range test: 3.9 gives 3, and -2.5 gives -2. 3e9
  // fails, and NaN fails because the test is negated.
  const double whole = std::trunc(number->valuedouble);
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(whole);
}

// Division rather than multiplication by 10^-digits keeps 1234 with two
// digits exactly 12.34.
double Scaled(double number, double scale) { return std::trunc(number) / scale; }

// An optional list of limits: absent gives an empty list; anything but an
// array of numbers fails.
bool ReadLimits(const cJSON* object, const char* key, double scale, std::vector<double>& out) {
  const cJSON* item = cJSON_GetObjectItem(object, key);
  // An absent key leaves the list empty, and Range then fails for every index.
  if (item == nullptr) return true;
  if (!cJSON_IsArray(item)) return false;
  // Values pushed before a non-number element stay in out, but the caller then discards the whole
  // module.
  for (const cJSON* v = item->child; v != nullptr; v = v->next) {
    if (!cJSON_IsNumber(v)) return false;
    out.push_back(Scaled(v->valuedouble, scale));
  }
  return true;
}

bool ReadInit(const cJSON* object, double scale, Vmu2OModule& m) {
  const cJSON* init = cJSON_GetObjectItem(object, "rc_init");
  // Only the first two elements, positive then negative, are used; any further ones are ignored.
  if (!cJSON_IsArray(init) || cJSON_GetArraySize(init) < 2) return false;
  const cJSON* positive = cJSON_GetArrayItem(init, 0);
  const cJSON* negative = cJSON_GetArrayItem(init, 1);
  if (!cJSON_IsNumber(positive) || !cJSON_IsNumber(negative)) return false;
  m.initPositive = Scaled(positive->valuedouble, scale);
  m.initNegative = Scaled(negative->valuedouble, scale);
  return true;
}

}  // namespace

// digits is 0 to kMaxDigits once read, so the scale runs from 1 to 1e9.
double Vmu2OModule::Scale() const { return std::pow(10.0, digits); }

bool Vmu2OModule::Range(bool negative, double& minimum, double& maximum) const {
  const int32_t index = negative ? negRangeIndex : posRangeIndex;
  // The two lists may differ in length, so the index must fit both.
  if (index < 0 || static_cast<size_t>(index) >= minValues.size() || static_cast<size_t>(index) >= maxValues.size()) {
    return false;
  }
  minimum = minValues[index];
  maximum = maxValues[index];
  return true;
}

std::optional<Vmu2OModule> ReadVmu2OModule(const cJSON* element) {
  if (!cJSON_IsObject(element)) return std::nullopt;
  const auto identifier = TextMember(element, "identifier");
  const auto label = TextMember(element, "label");
  const auto unit = TextMember(element, "unit");
  const auto rcCode = IntegerMember(element, "rc_code");
  const auto digits = IntegerMember(element, "digits");
  const cJSON* monitor = NumberMember(element, "monitor");
  const cJSON* setValue = NumberMember(element, "setvalue");
  const cJSON* writable = NumberMember(element, "write");
  const auto posRange = IntegerMember(element, "rc_pos_range_index");
  const auto negRange = IntegerMember(element, "rc_neg_range_index");
  if (!identifier || !label || !unit || !rcCode || !digits || !monitor || !setValue || !writable || !posRange ||
      !negRange || *digits < 0 || *digits > Vmu2OModule::kMaxDigits) {
    return std::nullopt;
  }
  Vmu2OModule m;
  m.identifier = *identifier;
  m.label = *label;
  m.unit = *unit;
  m.rcCode = *rcCode;
  m.digits = *digits;
  const double scale = m.Scale();
  m.monitor = Scaled(monitor->valuedouble, scale);
  m.setValue = Scaled(setValue->valuedouble, scale);
  // Any nonzero number counts as writable.
  m.writable = writable->valuedouble != 0;
  const cJSON* isVirtual = NumberMember(element, "virtual");
  // "virtual" is optional; when it is absent or 0 the module is not virtual.
  m.isVirtual = isVirtual != nullptr && isVirtual->valuedouble != 0;
  m.posRangeIndex = *posRange;
  m.negRangeIndex = *negRange;
  if (!ReadInit(element, scale, m) || !ReadLimits(element, "min", scale, m.minValues) ||
      !ReadLimits(element, "max", scale, m.maxValues)) {
    return std::nullopt;
  }
  return m;
}

bool ReadVmu2OValues(const cJSON* element, int32_t digits, double& monitor, double& setValue) {
  const cJSON* m = NumberMember(element, "monitor");
  const cJSON* s = NumberMember(element, "setvalue");
  if (m == nullptr || s == nullptr) return false;
  // The digits value here comes from the caller and is not checked again.
  const double scale = std::pow(10.0, digits);
  monitor = Scaled(m->valuedouble, scale);
  setValue = Scaled(s->valuedouble, scale);
  return true;
}

}  // namespace sorvik::powersupply
