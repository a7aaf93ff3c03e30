// Building the JSON replies of the web API (cJSON); ReplyBody.h prints
// and writes them.
//
// Every text goes into a reply through AddText/TextItem, which convert the
// system's Latin-1 texts to UTF-8. Member order is insertion order.
//
// Thread-safety: functions work only on the objects they are given; one
// object must not be changed by two threads at once.
#ifndef SORVIK_WEBSERVICE_JSON_REPLY_H_
#define SORVIK_WEBSERVICE_JSON_REPLY_H_

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <string_view>

namespace sorvik::ws {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
// Owns a JSON tree (an object, an array or a single item).
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A new string item holding the Latin-1 `text` as UTF-8; null when out of
// memory. Text after an embedded NUL is not kept.
cJSON* TextItem(std::string_view text);

// Adds `name`: TextItem(text) to `object` (nothing when out of memory).
void AddText(cJSON* object, const char* name, std::string_view text);

// Adds `item` to `object` as `name`; deletes it when it cannot be added.
void AddItem(cJSON* object, const char* name, cJSON* item);

// Adds "result": status (number) and then "resultText": the status's text
// from QxToolDll (taken under the QxToolDll lock).
void AddStatus(cJSON* reply, int status);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_JSON_REPLY_H_
