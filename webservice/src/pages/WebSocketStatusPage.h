// The "/WebSocketStatus" page: an HTML table of the WebSocket slots that
// the browser reloads every 5 seconds.
//
// Thread-safety: the handler runs on any worker thread and reads the slots
// through WebSocketSlots::Status; the other functions are pure.
#ifndef SORVIK_WEBSERVICE_WEB_SOCKET_STATUS_PAGE_H_
#define SORVIK_WEBSERVICE_WEB_SOCKET_STATUS_PAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "streaming/WebSocketSlots.h"

struct mg_connection;

namespace sorvik::ws {

inline constexpr const char* kWebSocketStatusUri = "/WebSocketStatus";

// A byte count in the first unit whose limit it does not exceed, shifted
// (truncating): up to 10239 "n B", up to 10485759 "n kB", then MB, GB, TB;
// a unit is used from 10 of it on.
std::string FormatByteSize(uint64_t bytes);

// The page body for `slots` (numbered from 1). Times show as local time in
// the asctime form; the user agent is HTML-escaped, since a client chooses
// it.
std::string WebSocketStatusPage(const std::vector<SlotStatus>& slots);

// CivetWeb request handler (cbdata: the WebSocketSlots): to GET the page
// with "HTTP/1.1 200 OK", its content type and length and the Date line; to
// any other method 405. Returns the status sent (the access log shows it).
int HandleWebSocketStatus(mg_connection* conn, void* cbdata);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_WEB_SOCKET_STATUS_PAGE_H_
