// Actions of the named-parameter methods: set one parameter, read one as a
// number, a boolean or a text.
#include "methods/ParameterMethods.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "SorvikDll.h"
#include "api/ApiArrays.h"
#include "common/NumberText.h"
#include "json/JsonReply.h"
#include "methods/AcquisitionMethodGroups.h"
#include "methods/SizedReplies.h"
#include "startup/ServiceDirectories.h"

namespace sorvik::ws {

// For example "a($HTDOCDIR)b" with root "/r" gives "a/rb"; with an empty root each marker is
// simply removed.
std::string DaqParameterValue(const std::string& parameter, const std::string& value, const std::string& documentRoot) {
  std::string text = value;
  if (parameter != "DataPath") return text;
  const size_t markerSize = std::strlen(kDocumentRootMarker);
  for (size_t at = text.find(kDocumentRootMarker); at != std::string::npos;
       at = text.find(kDocumentRootMarker, at + documentRoot.size())) {
    text.replace(at, markerSize, documentRoot);
  }
  return text;
}

// Reads into a zeroed buffer of kTextSlotSize that FieldText bounds by its size; *text is left
// untouched unless the call succeeds.
int ReadDaqParameterText(GetDaqParameterStringRefFn get, const char* name, std::string* text) {
  char buffer[kTextSlotSize] = {};
  const int status = get(name, buffer);
  if (status == QxSuccess) text->assign(FieldText(buffer, sizeof buffer));
  return status;
}

namespace {

void SetDaqParameter(const ApiArgs& args, cJSON* reply) {
  // The name is compared in its raw form, and the recorder receives the value after marker
  // expansion.
  const std::string value = DaqParameterValue(args.Raw(0), args.Raw(1), DocumentRoot());
  AddStatus(reply, _QxSetDaqParameter(args.Text(0), value.c_str()));
}

// Stores the parameter's text in *text and returns true; when the library
// delivered none, writes its status and returns false.
bool ReadParameterText(const ApiArgs& args, cJSON* reply, std::string* text) {
  const int status = ReadDaqParameterText(_QxGetDaqParameterStringRef, args.Text(0), text);
  if (status != QxSuccess) {
    AddStatus(reply, status);
    return false;
  }
  return true;
}

void GetDaqParameterNum(const ApiArgs& args, cJSON* reply) {
  std::string text;
  if (!ReadParameterText(args, reply, &text)) return;
  double value = 0.0;
  // Text that FromString cannot read as a double gives QxInvalidValue and no data.
  if (!FromString(text, value)) {
    AddStatus(reply, QxInvalidValue);
    return;
  }
  AddStatus(reply, QxSuccess);
  cJSON_AddNumberToObject(reply, "data", value);
}

void GetDaqParameterBool(const ApiArgs& args, cJSON* reply) {
  std::string text;
  if (!ReadParameterText(args, reply, &text)) return;
  // Only the exact lowercase words pass; "True" or "1" gives QxInvalidValue.
  if (text != "true" && text != "false") {
    AddStatus(reply, QxInvalidValue);
    return;
  }
  AddStatus(reply, QxSuccess);
  cJSON_AddBoolToObject(reply, "data", text == "true");
}

void GetDaqParameterString(const ApiArgs& args, cJSON* reply) {
  std::string text;
  if (!ReadParameterText(args, reply, &text)) return;
  // As in the other getters here, the status is added before the data.
  AddStatus(reply, QxSuccess);
  AddText(reply, "data", text);
}

}  // namespace

void AddParameterMethods(MethodTable& table) {
  table["QxSetDaqParameter"] = {{{kParamString, "parameter"}, {kParamString, "value"}}, SetDaqParameter};
  table["QxGetDaqParameterNum"] = {{{kParamString, "parameter"}}, GetDaqParameterNum};
  table["QxGetDaqParameterBool"] = {{{kParamString, "parameter"}}, GetDaqParameterBool};
  table["QxGetDaqParameterString"] = {{{kParamString, "parameter"}}, GetDaqParameterString};
}

}  // namespace sorvik::ws
