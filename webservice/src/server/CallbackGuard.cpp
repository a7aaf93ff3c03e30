/*
 * Sends the 500 reply after a handler's exception, skipping it without a connection; returns 500.
 */
#include "server/CallbackGuard.h"

#include <civetweb.h>

#include "replies/ReplyBody.h"

namespace sorvik::ws {

int SendInternalError(mg_connection* conn) noexcept {
  if (conn != nullptr) SendServerError(conn, 500, "Internal Server Error");
  return 500;
}

}  // namespace sorvik::ws
