#include "replies/HttpSend.h"

#include <civetweb.h>

#include <cstring>
#include <ctime>
#include <string>

#include "pages/FileUploadHandler.h"
#include "replies/HttpHeaders.h"

namespace sorvik::ws {
namespace {

const char* MethodOf(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  return request != nullptr && request->request_method != nullptr ? request->request_method : "";
}

// Header names separated by commas and blanks, nothing else.
bool IsHeaderNameList(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ',' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

void WriteText(mg_connection* conn, const std::string& text) { mg_write(conn, text.data(), text.size()); }

}  // namespace

int SendContent(mg_connection* conn, const char* contentType, std::string_view body) {
  WriteText(conn, ContentHeader(contentType, body.size(), std::time(nullptr)));
  mg_write(conn, body.data(), body.size());
  return 200;
}

int SendRefusal(mg_connection* conn, int status, const char* reason) {
  WriteText(conn, RefusalHeader(status, reason, std::time(nullptr)));
  return status;
}

int SendError(mg_connection* conn, int status, const char* text) {
  // The server's error reply carries its body also to HEAD.
  if (std::strcmp(MethodOf(conn), "HEAD") == 0)
    return SendRefusal(conn, status, mg_get_response_code_text(conn, status));
  mg_send_http_error(conn, status, "%s", text);
  return status;
}

int RefuseOtherMethods(mg_connection* conn, const char* method, const char* allow) {
  if (std::strcmp(MethodOf(conn), method) == 0) return 0;
  WriteText(conn, MethodNotAllowedHeader(allow != nullptr ? allow : method, std::time(nullptr)));
  return 405;
}

int AnswerOptions(mg_connection* conn, const char* allow, const char* methods) {
  const char* asked = mg_get_header(conn, "Access-Control-Request-Headers");
  const std::string allowHeaders = asked != nullptr && IsHeaderNameList(asked) ? asked : "";
  WriteText(conn, OptionsHeader(allow, methods, allowHeaders, std::time(nullptr)));
  return 204;
}

int AnswerCorsPreflight(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  if (request == nullptr || std::strcmp(MethodOf(conn), "OPTIONS") != 0 || mg_get_header(conn, "Origin") == nullptr ||
      mg_get_header(conn, "Access-Control-Request-Method") == nullptr) {
    return 0;
  }
  const bool upload = request->local_uri != nullptr && std::strcmp(request->local_uri, kFileUploadUri) == 0;
  const char* method = upload ? "POST" : "GET";
  return AnswerOptions(conn, method, method);
}

}  // namespace sorvik::ws
