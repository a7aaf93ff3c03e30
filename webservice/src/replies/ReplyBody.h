// Replies written whole to a CivetWeb connection: a header from
// HttpHeaders.h, then the body if there is one.
//
// Thread-safety: each call writes to the one connection it is given, from
// the worker thread that handles it.
#ifndef SORVIK_WEBSERVICE_HTTP_SEND_H_
#define SORVIK_WEBSERVICE_HTTP_SEND_H_

#include <string_view>

struct mg_connection;

namespace sorvik::ws {

// Writes a 200 reply (ContentHeader) with `body` of `contentType`. Returns
// 200.
int SendContent(mg_connection* conn, const char* contentType, std::string_view body);

// Writes a refusal without a body (RefusalHeader); the connection closes
// after it. Returns `status`.
int SendRefusal(mg_connection* conn, int status, const char* reason);

// The web server's error reply with its text as body, or to HEAD the same
// status without a body. Returns `status`.
int SendError(mg_connection* conn, int status, const char* text);

// Returns 0 when the request's method is `method`; otherwise writes "405
// Method Not Allowed" with "Allow: " + `allow` (null: `method`) and
// returns 405. Handlers call it first, so that no other method runs
// anything.
int RefuseOtherMethods(mg_connection* conn, const char* method, const char* allow = nullptr);

// Answers OPTIONS without running anything: "204 No Content" with "Allow: "
// + `allow` and the cross-origin headers that let scripts of any origin use
// `methods` (the headers a preflight asks for are allowed when they are a
// plain list of header names). Returns 204.
int AnswerOptions(mg_connection* conn, const char* allow, const char* methods);

// The web server's begin_request step for cross-origin preflights (OPTIONS
// with Origin and Access-Control-Request-Method), which browsers send
// without credentials: answers them with the method of the path ("POST"
// for the upload, "GET" for every other) and returns 204; returns 0 for any
// other request.
int AnswerCorsPreflight(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_HTTP_SEND_H_
