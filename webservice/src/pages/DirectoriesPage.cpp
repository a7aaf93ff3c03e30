/*
 * Answers a GET request with a JSON object naming the document root and the upload directory.
 * Building the text throws std::bad_alloc when any part of it cannot be allocated.
 */
#include "pages/DirectoriesPage.h"

#include <new>

#include "json/JsonReply.h"
#include "replies/ReplyBody.h"
#include "startup/ServiceDirectories.h"

namespace sorvik::ws {

std::string DirectoriesJson(const std::string& documentRoot, const std::string& uploadDirectory) {
  JsonPtr object(cJSON_CreateObject());
  if (object == nullptr) throw std::bad_alloc();
  AddText(object.get(), "DocumentRoot", documentRoot);
  AddText(object.get(), "UploadDirectory", uploadDirectory);
  std::string text;
  // A member left out for want of memory would read as a missing folder.
  if (cJSON_GetArraySize(object.get()) != 2 || !PrintJson(object.get(), true, &text)) throw std::bad_alloc();
  return text;
}

int HandleDirectories(mg_connection* conn, void* /*cbdata*/) {
  // A non-zero result from RefuseOtherMethods ends the handler with that value.
  if (const int refused = RefuseOtherMethods(conn, "GET")) return refused;
  const std::string body = DirectoriesJson(DocumentRoot(), UploadDirectory());
  return SendContent(conn, "application/json; charset=utf-8", body);
}

}  // namespace sorvik::ws
