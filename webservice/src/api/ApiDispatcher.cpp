/*
 * Checks one API call against a method table and runs the method's action only when the name, the
 * parameter count and every parameter text pass. The reply is filled in order: the echoed name,
 * then either an error, or a "parameters" array followed by whatever the action adds. A parameter
 * must first convert from the client's UTF-8 to Latin-1 and then parse as its declared type.
 */
#include "api/ApiDispatcher.h"

#include <optional>

#include "common/NumberText.h"
#include "json/JsonReply.h"
#include "text/Latin1Text.h"

namespace sorvik::ws {
namespace {

// The JSON value of one parameter text, or null when the text is not of
// the parameter's type.
cJSON* ConvertParameter(ParamType type, const std::string& text) {
  // Integers are parsed as long long and stored as a cJSON double; a boolean must be exactly
  // lowercase, so "True" or "1" gives null.
  switch (type) {
    case kParamInteger: {
      long long value = 0;
      return FromString(text, value) ? cJSON_CreateNumber(static_cast<double>(value)) : nullptr;
    }
    case kParamFloat: {
      double value = 0.0;
      return FromString(text, value) ? cJSON_CreateNumber(value) : nullptr;
    }
    case kParamString:
      return TextItem(text);
    case kParamBoolean:
      if (text == "true") return cJSON_CreateTrue();
      if (text == "false") return cJSON_CreateFalse();
      return nullptr;
  }
  return nullptr;
}

// A client's text quoted back in the reply.
cJSON* ClientTextItem(std::string_view text) { return cJSON_CreateString(QueryTextToUtf8(text).c_str()); }

}  // namespace

// Uses the process-wide table, which ApiMethods builds on first use.
void DispatchApiMethod(const std::string& name, const std::vector<std::string>& params, cJSON* reply) {
  DispatchApiMethod(ApiMethods(), name, params, reply);
}

void DispatchApiMethod(const MethodTable& table, const std::string& name, const std::vector<std::string>& params,
                       cJSON* reply) {
  // Names and parameter texts come as the client's UTF-8; what reaches the
  // deliverables is Latin-1.
  cJSON_AddItemToObject(reply, "method", ClientTextItem(name));

  const auto entry = table.find(name);
  if (entry == table.end()) {
    cJSON_AddItemToObject(reply, "error", ClientTextItem("unknown Sorvik method: " + name));
    return;
  }
  const std::vector<ParamSpec>& specs = entry->second.params;
  if (params.size() != specs.size()) {
    AddText(reply, "error",
            "mismatch in number of parameters for Sorvik method " + name +
                " (expected: " + ToString(static_cast<unsigned long>(specs.size())) +
                " parameters, got: " + ToString(static_cast<unsigned long>(params.size())) + " parameters)");
    return;
  }

  cJSON* values = cJSON_AddArrayToObject(reply, "parameters");
  std::vector<std::string> texts(params.size());
  size_t lastBad = 0;  // 1-based; 0 when every parameter was accepted
  // Every parameter is converted even after a bad one, so the array echoes all of them and the
  // error names the last bad position: with p2 and p4 bad, it says "parameter 4".
  for (size_t i = 0; i < params.size(); ++i) {
    const std::optional<std::string> latin1 = QueryTextToLatin1(params[i]);
    // A text with a character beyond Latin-1 leaves latin1 empty, so conversion is skipped and the
    // parameter counts as wrongly typed.
    cJSON* value = latin1 ? ConvertParameter(specs[i].type, *latin1) : nullptr;
    if (value == nullptr) {
      lastBad = i + 1;
      value = ClientTextItem(params[i]);
    } else {
      // JSON parameters stay in the client's UTF-8 for the action's parser; the others are passed
      // on in Latin-1.
      texts[i] = specs[i].json ? params[i] : *latin1;
    }
    // If the array could not be made, each value is freed here, because nothing else owns it.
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

  // Reached only when every parameter converted, so no slot of texts is left empty by a rejected
  // parameter.
  entry->second.action(ApiArgs(texts), reply);
}

}  // namespace sorvik::ws
