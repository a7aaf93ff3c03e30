/*
 * Gives each parameter type its usage-page word and builds the process-wide method table once,
 * from the three method groups.
 */
#include "api/MethodTable.h"

namespace sorvik::ws {

const char* ParamTypeWord(ParamType type) {
  switch (type) {
    case kParamInteger:
      return "integer";
    case kParamFloat:
      return "float";
    case kParamString:
      return "string";
    case kParamBoolean:
      return "boolean";
  }
  return "";
}

const MethodTable& ApiMethods() {
  static const MethodTable table = [] {
    MethodTable t;
    AddAcquisitionMethods(t);
    AddSpectrumMethods(t);
    AddPowerSupplyMethods(t);
    return t;
  }();
  return table;
}

// Only forces the first build.
void BuildMethodTable() { (void)ApiMethods(); }

}  // namespace sorvik::ws
