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

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_HTTP_SEND_H_
