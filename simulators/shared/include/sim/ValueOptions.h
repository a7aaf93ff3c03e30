// The stand-ins' options that take a value (--name=VALUE), and the one text
// for such an option given without its value. Header-only.
#ifndef SORVIK_SIMULATORS_SHARED_SIM_VALUE_OPTIONS_H_
#define SORVIK_SIMULATORS_SHARED_SIM_VALUE_OPTIONS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvik::sim {

struct ValueOption {
  std::string_view name;  // with its dashes: "--port"
  std::string_view form;  // the value's form in texts: "N"
};

inline std::string NeedsValueText(std::string_view name, std::string_view form) {
  const std::string n(name);
  return "option " + n + " needs a value (" + n + "=" + std::string(form) + ")";
}

// NeedsValueText for `name` when it is one of `options` and came without a
// value; nothing otherwise.
inline std::optional<std::string> MissingValue(std::span<const ValueOption> options, std::string_view name,
                                               bool hasValue) {
  if (hasValue) return std::nullopt;
  for (const ValueOption& o : options) {
    if (o.name == name) return NeedsValueText(o.name, o.form);
  }
  return std::nullopt;
}

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_SHARED_SIM_VALUE_OPTIONS_H_
