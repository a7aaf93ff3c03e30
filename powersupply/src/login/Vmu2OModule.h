// Vmu2OModule: one module of the power supply's login variant as its
// device program describes it in a "getall" reply, and the reading of such a
// reply element.
//
// The device sends numbers as integers: the value times 10^digits. Values
// here are in engineering units (the integer part of the sent number divided
// by 10^digits); module codes, digits and range indices are plain integers.
//
// Thread-safety: plain data and pure functions.
#ifndef SORVIK_POWERSUPPLY_VMU2O_MODULE_H_
#define SORVIK_POWERSUPPLY_VMU2O_MODULE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct cJSON;

namespace sorvik::powersupply {

struct Vmu2OModule {
  static constexpr int32_t kMaxDigits = 9;

  std::string identifier;  // the module's name in set requests
  std::string label;
  int32_t rcCode = -1;  // -1: no module code
  double monitor = 0;
  double setValue = 0;
  std::string unit;
  int32_t digits = 0;  // 0 to kMaxDigits
  bool writable = false;
  bool isVirtual = false;
  double initPositive = 0;
  double initNegative = 0;
  double shutdownValue = 0;       // the device names none; every module goes to 0
  std::vector<double> minValues;  // one limit per range
  std::vector<double> maxValues;
  int32_t posRangeIndex = 0;
  int32_t negRangeIndex = 0;

  // 10^digits.
  double Scale() const;
  // The range of the given ion mode; false when its index lies outside
  // either limit list.
  bool Range(bool negative, double& minimum, double& maximum) const;
};

// The module that one element of a "getall" reply describes. Keys are
// matched without regard to case. "virtual", "min" and "max" may be absent;
// every other key is required, texts as strings and numbers as numbers,
// "rc_init" with at least two numbers. nullopt when a required key is
// missing or of the wrong type, an integer key does not fit 32 bits, or
// "digits" lies outside 0 to 9 (no scaling could be trusted then).
std::optional<Vmu2OModule> ReadVmu2OModule(const cJSON* element);

// The "monitor" and "setvalue" of a later "getall" element, scaled by
// `digits`. False, with nothing stored, unless both are numbers.
bool ReadVmu2OValues(const cJSON* element, int32_t digits, double& monitor, double& setValue);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU2O_MODULE_H_
