// Actions of the power-supply methods: the link, module values and limits,
// the supply's commands, its filament and its status.
//
// These methods drive a high-voltage supply: a service that offers them
// belongs behind digest authentication (-h).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "SorvikDll.h"
#include "api/ApiArgs.h"
#include "api/ApiArrays.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "methods/PowerSupplyReplies.h"

namespace sorvik::ws {
namespace {

using ValueGetter = int32_t (*)(int32_t moduleCode, double* value);

// A host text never holds a control character (C0, DEL or C1). Such a
// text is refused here, so no diagnostic line of the library (which quotes
// a refused host) can carry one.
bool HostTextAcceptable(const std::string& host) {
  for (const unsigned char c : host) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

void VmuConnect(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxVmuConnect()); }

void VmuDisconnect(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxVmuDisconnect()); }

// The host goes to the library as it came: the library's own check decides
// which hosts a request may reach.
void VmuConnect2(const ApiArgs& args, cJSON* reply) {
  if (!HostTextAcceptable(args.Raw(0))) {
    AddStatus(reply, QxError);
    return;
  }
  AddStatus(reply, _QxVmuConnect2(args.Text(0), args.Int(1)));
}

// The dispatcher accepts only finite numbers as floats ("nan", "inf" and
// overflowing texts are of invalid type), so no other value reaches the supply.
void VmuSetTargetValue(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxVmuSetTargetValue(args.Int(0), args.Double(1)));
}

void VmuInitialize(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxVmuInitialize()); }

void VmuSetAllVoltages(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxVmuSetAllVoltages()); }

void VmuShutdown(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxVmuShutdown()); }

void VmuChangeIonMode(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxVmuChangeIonMode(args.Int(0))); }

void VmuSetActiveFilament(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxVmuSetActiveFilament(args.Int(0))); }

void AddValueReply(ValueGetter get, const ApiArgs& args, cJSON* reply) {
  double value = 0.0;
  const int32_t status = get(args.Int(0), &value);
  AddStatus(reply, status);
  if (status == QxSuccess) cJSON_AddNumberToObject(reply, "data", value);
}

void VmuGetMonitorValue(const ApiArgs& args, cJSON* reply) { AddValueReply(_QxVmuGetMonitorValue, args, reply); }

void VmuGetTargetValue(const ApiArgs& args, cJSON* reply) { AddValueReply(_QxVmuGetTargetValue, args, reply); }

void VmuGetLastSetValue(const ApiArgs& args, cJSON* reply) { AddValueReply(_QxVmuGetLastSetValue, args, reply); }

void VmuGetActiveFilament(const ApiArgs&, cJSON* reply) {
  int32_t filament = 0;
  const int32_t status = _QxVmuGetActiveFilament(&filament);
  if (status == QxSuccess) cJSON_AddNumberToObject(reply, "data", filament);
  AddStatus(reply, status);
}

void VmuGetModuleLimits(const ApiArgs& args, cJSON* reply) {
  double minValue = 0.0;
  double maxValue = 0.0;
  const int32_t status = _QxVmuGetModuleLimits(args.Int(0), &minValue, &maxValue);
  if (status == QxSuccess) {
    cJSON* data = cJSON_AddObjectToObject(reply, "data");
    if (data != nullptr) {
      cJSON_AddNumberToObject(data, "min", minValue);
      cJSON_AddNumberToObject(data, "max", maxValue);
    }
  }
  AddStatus(reply, status);
}

void VmuGetStatus(const ApiArgs&, cJSON* reply) {
  uint32_t word = 0;
  const int32_t status = _QxVmuGetStatus(&word);
  AddStatus(reply, status);
  if (status != QxSuccess) return;
  AddItem(reply, "data", VmuStatusObject(word));
}

void VmuGetModuleCodes(const ApiArgs&, cJSON* reply) {
  AddModuleCodesReply(_QxVmuGetNbrModules, _QxVmuGetModuleCodes, reply);
}

}  // namespace

void AddPowerSupplyMethods(MethodTable& table) {
  table["QxVmuConnect"] = {{}, VmuConnect};
  table["QxVmuDisconnect"] = {{}, VmuDisconnect};
  table["QxVmuGetModuleCodes"] = {{}, VmuGetModuleCodes};
  table["QxVmuConnect2"] = {{{kParamString, "ip"}, {kParamInteger, "type"}}, VmuConnect2};
  table["QxVmuGetMonitorValue"] = {{{kParamInteger, "moduleCode"}}, VmuGetMonitorValue};
  table["QxVmuGetTargetValue"] = {{{kParamInteger, "moduleCode"}}, VmuGetTargetValue};
  table["QxVmuGetLastSetValue"] = {{{kParamInteger, "moduleCode"}}, VmuGetLastSetValue};
  table["QxVmuSetTargetValue"] = {{{kParamInteger, "moduleCode"}, {kParamFloat, "value"}}, VmuSetTargetValue};
  table["QxVmuInitialize"] = {{}, VmuInitialize};
  table["QxVmuSetAllVoltages"] = {{}, VmuSetAllVoltages};
  table["QxVmuShutdown"] = {{}, VmuShutdown};
  table["QxVmuGetStatus"] = {{}, VmuGetStatus};
  table["QxVmuChangeIonMode"] = {{{kParamInteger, "ionMode"}}, VmuChangeIonMode};
  table["QxVmuGetActiveFilament"] = {{}, VmuGetActiveFilament};
  table["QxVmuSetActiveFilament"] = {{{kParamInteger, "active filament"}}, VmuSetActiveFilament};
  table["QxVmuGetModuleLimits"] = {{{kParamInteger, "moduleCode"}}, VmuGetModuleLimits};
}

}  // namespace sorvik::ws
