// Actions of the methods that add log entries and attributes to the
// recorder's current data file.
#include <cjson/cJSON.h>

#include <cstdint>

#include "SorvikDll.h"
#include "common/NumberText.h"
#include "json/JsonReply.h"
#include "methods/AcquisitionMethodGroups.h"

namespace sorvik::ws {
namespace {

// The time travels as the whole-number part of its text, as a 64-bit
// integer parse reads it; the float type only governs validation.
void AddLogEntry(const ApiArgs& args, cJSON* reply) {
  long long time = 0;
  FromString(args.Raw(1), time);
  AddStatus(reply, _QxAddLogEntry(args.Text(0), static_cast<uint64_t>(time)));
}

void AddAttributeInt(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxAddAttributeInt(args.Text(0), args.Text(1), args.Int(2)));
}

void AddAttributeDouble(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxAddAttributeDouble(args.Text(0), args.Text(1), args.Double(2)));
}

void AddAttributeString(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxAddAttributeString(args.Text(0), args.Text(1), args.Text(2)));
}

}  // namespace

void AddDataFileMethods(MethodTable& table) {
  table["QxAddLogEntry"] = {{{kParamString, "logentryText"}, {kParamFloat, "logEntryTime"}}, AddLogEntry};
  table["QxAddAttributeInt"] = {{{kParamString, "object"}, {kParamString, "attributeName"}, {kParamInteger, "value"}},
                                AddAttributeInt};
  table["QxAddAttributeDouble"] = {{{kParamString, "object"}, {kParamString, "attributeName"}, {kParamFloat, "value"}},
                                   AddAttributeDouble};
  table["QxAddAttributeString"] = {{{kParamString, "object"}, {kParamString, "attributeName"}, {kParamString, "value"}},
                                   AddAttributeString};
}

}  // namespace sorvik::ws
