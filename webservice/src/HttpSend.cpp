/*
 * Writes a whole reply to a CivetWeb connection, header first and then any body, and returns the
 * HTTP status for the caller to pass on.
 */
#include "HttpSend.h"

#include <civetweb.h>

#include <ctime>
#include <string>

#include "HttpHeaders.h"

namespace sorvik::ws {

int SendContent(mg_connection* conn, const char* contentType, std::string_view body) {
  const std::string header = ContentHeader(contentType, body.size(), std::time(nullptr));
  mg_write(conn, header.data(), header.size());
  mg_write(conn, body.data(), body.size());
  return 200;
}

int SendRefusal(mg_connection* conn, int status, const char* reason) {
  const std::string header = RefusalHeader(status, reason, std::time(nullptr));
  mg_write(conn, header.data(), header.size());
  // Returns the status it was given, so a caller can write and return in one step.
  return status;
}

}  // namespace sorvik::ws
