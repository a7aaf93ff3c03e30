/*
 * Checks an API call against a method table and turns each parameter text into a JSON value of its
 * declared type. The checked values go into the reply's "parameters" array, and the method's
 * action runs only when the name, the count and every type are accepted. Each failure is written
 * to the reply as an "error" member instead of being thrown.
 */
#include "ApiDispatcher.h"

#include "JsonReply.h"
#include "common/NumberText.h"

namespace sorvik::ws {
namespace {

// The JSON value of one parameter text, or null when the text is not of
// the parameter's type.
cJSON* ConvertParameter(ParamType type, const std::string& text) {
  switch (type) {
    case kParamInteger: {
      long long value = 0;
      // The integer is stored as a double, so values beyond 2^53 lose exactness in the JSON
      // number.
      return FromString(text, value) ? cJSON_CreateNumber(static_cast<double>(value)) : nullptr;
    }
    case kParamFloat: {
      double value = 0.0;
      return FromString(text, value) ? cJSON_CreateNumber(value) : nullptr;
    }
    case kParamString:
      return TextItem(text);
    case kParamBoolean:
      // Only these exact lowercase texts count; "True" or "1" is rejected.
      if (text == "true") return cJSON_CreateTrue();
      if (text == "false") return cJSON_CreateFalse();
      return nullptr;
  }
  // Reached only by a type value outside the listed cases.
  return nullptr;
}

}  // namespace

void DispatchApiMethod(const std::string& name, const std::vector<std::string>& params, cJSON* reply) {
  DispatchApiMethod(ApiMethods(), name, params, reply);
}

void DispatchApiMethod(const MethodTable& table, const std::string& name, const std::vector<std::string>& params,
                       cJSON* reply) {
  // Added before any check, so even an error reply names the method that was asked for.
  AddText(reply, "method", name);

  const auto entry = table.find(name);
  if (entry == table.end()) {
    AddText(reply, "error", "unknown Sorvik method: " + name);
    return;
  }
  const std::vector<ParamSpec>& specs = entry->second.params;
  // The count is checked before any type. With two specs and three texts, the error names 2 and 3,
  // and no "parameters" array is added.
  if (params.size() != specs.size()) {
    AddText(reply, "error",
            "mismatch in number of parameters for Sorvik method " + name +
                " (expected: " + ToString(static_cast<unsigned long>(specs.size())) +
                " parameters, got: " + ToString(static_cast<unsigned long>(params.size())) + " parameters)");
    return;
  }

  cJSON* values = cJSON_AddArrayToObject(reply, "parameters");
  // Holds only the last bad index: if parameters 1 and 3 fail, the error names 3.
  size_t lastBad = 0;  // 1-based; 0 when every parameter was accepted
  for (size_t i = 0; i < params.size(); ++i) {
    cJSON* value = ConvertParameter(specs[i].type, params[i]);
    if (value == nullptr) {
      lastBad = i + 1;
      // A text that did not convert is still echoed as a string, so the reply shows every input.
      value = TextItem(params[i]);
    }
    // If the array or the item could not be allocated, the item is freed so that it does not leak.
    if (values != nullptr && value != nullptr) {
      cJSON_AddItemToArray(values, value);
    } else {
      cJSON_Delete(value);
    }
  }
  if (lastBad != 0) {
    AddText(reply, "error", "parameter " + ToString(static_cast<unsigned long>(lastBad)) + " is of invalid type");
    return;
  }

  // The action receives the raw parameter texts, not the converted JSON values.
  entry->second.action(ApiArgs(params), reply);
}

}  // namespace sorvik::ws
