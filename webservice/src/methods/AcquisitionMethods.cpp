// Actions of the acquisition-control methods: library and recorder state,
// start, stop, continue and close, the recorder's settings files and
// windows, digital signals and device set-up.
#include <cjson/cJSON.h>

#include "SorvikDll.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "methods/AcquisitionMethodGroups.h"
#include "methods/WaitingCalls.h"
#include "qxtool/QxToolLock.h"

namespace sorvik::ws {
namespace {

// The library's version goes into "result" as a plain number, with no "resultText".
void GetDllVersion(const ApiArgs&, cJSON* reply) { cJSON_AddNumberToObject(reply, "result", _QxGetDllVersion()); }

// State queries answer with a JSON boolean in "result" rather than a status.
void SorvikRunning(const ApiArgs&, cJSON* reply) { cJSON_AddBoolToObject(reply, "result", _QxSorvikRunning()); }

void DaqActive(const ApiArgs&, cJSON* reply) { cJSON_AddBoolToObject(reply, "result", _QxDaqActive()); }

void ManualContinueNeeded(const ApiArgs&, cJSON* reply) {
  cJSON_AddBoolToObject(reply, "result", _QxManualContinueNeeded());
}

void DioStartDelayActive(const ApiArgs&, cJSON* reply) {
  cJSON_AddBoolToObject(reply, "result", _QxDioStartDelayActive());
}

// The first parameter, declared as an integer in the table, selects the text. The text goes into
// "result", not "resultText".
void TranslateReturnValueAction(const ApiArgs& args, cJSON* reply) {
  AddText(reply, "result", TranslateReturnValue(args.Int(0)));
}

// AddStatus writes the library's return code as "result" and its text as "resultText", so clients
// compare "result" with the success code.
void StartAcquisition(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxStartAcquisition()); }

void StopAcquisition(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxStopAcquisition()); }

// Called and reported like start and stop, so a client learns whether the
// recorder was waiting for it.
void ContinueAcquisition(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxContinueAcquisition()); }

void CloseSorvikRec(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxCloseSorvikRec()); }

// The path is handed to the library as given, and its status tells whether loading worked.
void LoadIniFile(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxLoadIniFile(args.Text(0))); }

void SaveIniFile(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxSaveIniFile(args.Text(0))); }

void ShowConfigWindow(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxShowConfigWindow(args.Int(0))); }

// Goes through the wrapper in WaitingCalls.h rather than calling the library directly. The first
// parameter is the timeout in milliseconds.
void WaitForEndOfAcquisition(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, ApiWaitForEndOfAcquisition(args.Int(0)));
}

void IssueDio4Pulse(const ApiArgs& args, cJSON* reply) {
  // delay and width are read by position, in the order they are declared in the table.
  AddStatus(reply, _QxIssueDio4Pulse(args.Int(0), args.Int(1)));
}

void SetDio4State(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxSetDio4State(args.Int(0))); }

void InitializeDaqDevice(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxInitializeDaqDevice()); }

void AutoSetupDaqDevice(const ApiArgs&, cJSON* reply) { AddStatus(reply, _QxAutoSetupDaqDevice()); }

// The boolean parameter is read with Bool, to match its kParamBoolean declaration.
void KeepFileOpen(const ApiArgs& args, cJSON* reply) { AddStatus(reply, _QxKeepFileOpen(args.Bool(0))); }

void OnDemandMassCalibration(const ApiArgs& args, cJSON* reply) {
  AddStatus(reply, _QxOnDemandMassCalibration(args.Int(0)));
}

}  // namespace

// Each entry pairs a method name with its parameter list (type and name, in position order) and
// its action. Actions read their arguments by these positions, so changing a list means changing
// the Int, Text or Bool indices in the action as well.
void AddAcquisitionMethods(MethodTable& table) {
  table["QxGetDllVersion"] = {{}, GetDllVersion};
  table["QxSorvikRunning"] = {{}, SorvikRunning};
  table["QxDaqActive"] = {{}, DaqActive};
  // The action carries its own name because TranslateReturnValue is the helper it calls.
  table["QxTranslateReturnValue"] = {{{kParamInteger, "returnValue"}}, TranslateReturnValueAction};
  table["QxStartAcquisition"] = {{}, StartAcquisition};
  table["QxStopAcquisition"] = {{}, StopAcquisition};
  table["QxContinueAcquisition"] = {{}, ContinueAcquisition};
  table["QxManualContinueNeeded"] = {{}, ManualContinueNeeded};
  table["QxCloseSorvikRec"] = {{}, CloseSorvikRec};
  table["QxLoadIniFile"] = {{{kParamString, "iniFile"}}, LoadIniFile};
  table["QxSaveIniFile"] = {{{kParamString, "iniFile"}}, SaveIniFile};
  table["QxShowConfigWindow"] = {{{kParamInteger, "configWindowIndex"}}, ShowConfigWindow};
  // The parameter name carries the unit, so clients see it.
  table["QxWaitForEndOfAcquisition"] = {{{kParamInteger, "timeout (ms)"}}, WaitForEndOfAcquisition};
  table["QxIssueDio4Pulse"] = {{{kParamInteger, "delay"}, {kParamInteger, "width"}}, IssueDio4Pulse};
  table["QxSetDio4State"] = {{{kParamInteger, "state"}}, SetDio4State};
  table["QxDioStartDelayActive"] = {{}, DioStartDelayActive};
  table["QxInitializeDaqDevice"] = {{}, InitializeDaqDevice};
  table["QxKeepFileOpen"] = {{{kParamBoolean, "keepOpen"}}, KeepFileOpen};
  table["QxOnDemandMassCalibration"] = {{{kParamInteger, "action"}}, OnDemandMassCalibration};
  table["QxAutoSetupDaqDevice"] = {{}, AutoSetupDaqDevice};

  // The other groups add their methods after these ones; each group is declared in
  // AcquisitionMethodGroups.h.
  AddDataFileMethods(table);
  AddParameterMethods(table);
  AddMassCalibMethods(table);
  AddUserDataMethods(table);
}

}  // namespace sorvik::ws
