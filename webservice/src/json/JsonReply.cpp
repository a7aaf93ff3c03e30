/*
 * Small helpers that put Latin-1 text, items and status codes into cJSON objects, deleting any
 * item that cannot be attached.
 */
#include "json/JsonReply.h"

#include <cstdlib>

#include "qxtool/QxToolLock.h"
#include "text/Latin1Text.h"

namespace sorvik::ws {

cJSON* TextItem(std::string_view text) {
  // Without a NUL, find returns npos and substr keeps the whole text.
  const std::string_view upToNul = text.substr(0, text.find('\0'));
  return cJSON_CreateString(Latin1ToUtf8(upToNul).c_str());
}

void AddText(cJSON* object, const char* name, std::string_view text) {
  cJSON* item = TextItem(text);
  if (item != nullptr && !cJSON_AddItemToObject(object, name, item)) cJSON_Delete(item);
}

void AddItem(cJSON* object, const char* name, cJSON* item) {
  if (item != nullptr && !cJSON_AddItemToObject(object, name, item)) cJSON_Delete(item);
}

void AddStatus(cJSON* reply, int status) {
  // "result" goes in before "resultText", which fixes their order in the reply.
  cJSON_AddNumberToObject(reply, "result", status);
  AddText(reply, "resultText", TranslateReturnValue(status));
}

}  // namespace sorvik::ws
