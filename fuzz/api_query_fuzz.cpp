// Fuzz target: the query string of an API request as SorvikWS takes it
// apart (method, JSON flag, p1..pn), the check of the parameter count and
// types against the method table, the methods' own reading of their
// parameters (numbers, booleans, texts, JSON arrays) and the printed reply.
// The input is the query string.
//
// The process has a namespace of its own with no recorder in it, so every
// method that reaches SorvikDll is answered at once as "recorder not
// running". The power-supply methods, which would connect to an address the
// request names, get an action that only reads their parameters.
// The printed reply must be one JSON object in valid UTF-8.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "api/ApiArgs.h"
#include "api/ApiArrays.h"
#include "api/ApiDispatcher.h"
#include "api/ApiQuery.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "replies/ReplyBody.h"

namespace {

using sorvik::ws::ApiArgs;
using sorvik::ws::ApiMethods;
using sorvik::ws::ApiQuery;
using sorvik::ws::JsonArrayParam;
using sorvik::ws::JsonPtr;
using sorvik::ws::kMaxApiParameters;
using sorvik::ws::kMaxQueryValue;
using sorvik::ws::MethodTable;

void ReadParameters(const ApiArgs& args, cJSON* reply) {
  double sum = 0;
  for (size_t i = 0; i < args.count(); ++i) {
    sum += args.Int(i) + args.Double(i) + (args.Bool(i) ? 1 : 0);
    const JsonArrayParam array(args.Raw(i));
    for (const double v : array.Numbers()) sum += v;
    sum += static_cast<double>(array.TextSlots().size());
  }
  cJSON_AddNumberToObject(reply, "result", sum);
}

MethodTable FuzzTable() {
  MethodTable table = ApiMethods();
  for (auto& [name, entry] : table) {
    if (name.rfind("QxVmu", 0) == 0) entry.action = ReadParameters;
  }
  return table;
}

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const MethodTable table = FuzzTable();
  const ApiQuery query = sorvik::ws::ReadApiQuery(std::string_view(reinterpret_cast<const char*>(data), size));
  if (query.params.size() > kMaxApiParameters) std::abort();
  for (const std::string& p : query.params) {
    if (p.empty() || p.size() >= kMaxQueryValue) std::abort();
  }

  JsonPtr reply(cJSON_CreateObject());
  sorvik::ws::DispatchApiMethod(table, query.method, query.params, reply.get());
  std::string text;
  if (!sorvik::ws::PrintJson(reply.get(), query.pretty, &text)) return 0;
  const JsonPtr parsed(cJSON_ParseWithLength(text.data(), text.size()));
  if (!cJSON_IsObject(parsed.get()) || !IsUtf8(text)) std::abort();
  return 0;
}
