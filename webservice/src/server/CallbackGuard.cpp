#include "server/CallbackGuard.h"

#include <civetweb.h>

namespace sorvik::ws {

int SendInternalError(mg_connection* conn) noexcept {
  if (conn != nullptr) mg_send_http_error(conn, 500, "%s", "Internal Server Error");
  return 500;
}

}  // namespace sorvik::ws
