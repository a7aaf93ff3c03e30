/*
 * Renders the state of the WebSocket slots as an HTML page that the browser reloads every five
 * seconds. HandleWebSocketStatus accepts only GET. It takes the WebSocketSlots object from cbdata,
 * makes the page from one Status() snapshot and sends it. Row turns each slot into one table row,
 * and FormatByteSize scales the traffic counters.
 */
#include "pages/WebSocketStatusPage.h"

#include <cstdio>
#include <ctime>

#include "pages/HtmlText.h"
#include "replies/ReplyBody.h"
#include "replies/ReplyHead.h"
#include "text/Latin1Text.h"

namespace sorvik::ws {
namespace {

// asctime form of the local time, without its line feed.
std::string LocalTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[64] = {};
  // If either conversion fails, the text is "?"; otherwise asctime's trailing line feed is
  // stripped below.
  if (localtime_r(&t, &local) == nullptr || asctime_r(&local, text) == nullptr) return "?";
  std::string result(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

std::string RoundTripText(double ms) {
  // A round-trip time of exactly zero shows as N/A.
  if (ms == 0.0) return "N/A";
  char text[64];
  // Four significant digits, e.g. 12.3456 becomes "12.35 ms".
  std::snprintf(text, sizeof text, "%.4g ms", ms);
  return text;
}

std::string Row(int number, const SlotStatus& s) {
  std::string status = "available";
  // A slot counts as active only when it is open and has a nonzero time; every other slot shows as
  // available.
  if (s.state == kSlotOpen && s.time != 0) status = s.tls ? "active (SSL)" : "active";
  std::string time = "never";
  if (s.time != 0) time = (s.state == kSlotFinished ? "destroyed " : "created ") + LocalTimeText(s.time);
  const std::string remote =
      s.remoteAddress.empty() && s.remotePort == 0 ? "N/A" : s.remoteAddress + ":" + std::to_string(s.remotePort);
  // The user agent is chosen by the client, so it is converted from Latin-1 to UTF-8 and then
  // escaped.
  const std::string agent = s.userAgent.empty() ? "N/A" : HtmlEscape(Latin1ToUtf8(s.userAgent));
  return "<tr><td>" + std::to_string(number) + "</td><td>" + status + "</td><td>" + RoundTripText(s.roundTripMs) +
         "</td><td>" + time + "</td><td>" + remote + "</td><td>" + agent + "</td><td>" +
         FormatByteSize(s.bytesReceived) + "</td><td>" + FormatByteSize(s.bytesSent) + "</td></tr>\n";
}

}  // namespace

std::string FormatByteSize(uint64_t n) {
  // Each unit stays until the value reaches ten of the next, and the shifts truncate: 10239 gives
  // "10239 B", 10240 gives "10 kB", and 10485759 gives "10239 kB".
  if (n <= 10239ULL) return std::to_string(n) + " B";
  if (n <= 10485759ULL) return std::to_string(n >> 10) + " kB";
  if (n <= 10737418239ULL) return std::to_string(n >> 20) + " MB";
  if (n <= 10995116277759ULL) return std::to_string(n >> 30) + " GB";
  return std::to_string(n >> 40) + " TB";
}

std::string WebSocketStatusPage(const std::vector<SlotStatus>& slots) {
  int inUse = 0;
  int closing = 0;
  // The in-use flag and the closing state are counted separately, so one slot may add to both
  // counts.
  for (const SlotStatus& s : slots) {
    if (s.inUse) ++inUse;
    if (s.state == kSlotClosing) ++closing;
  }
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"5\">\n<title>Sorvik WebSocket Status</title>\n</head>\n"
      "<body>\n<h1>Sorvik Web Service</h1>\n<h3>WebSocket server status</h3>\n";
  page += "<p>" + std::to_string(inUse) + " out of " + std::to_string(slots.size()) + " WebSocket slots are in use (" +
          std::to_string(closing) + " about to close)</p>\n";
  page +=
      "<table border=\"1\" style=\"width:100 % \">\n<tr><th>slot</th><th>status</th><th>last ping-pong time</th>"
      "<th>create/destroy time</th><th>remote IP and port</th><th>user agent</th><th>data received</th>"
      "<th>data sent</th></tr>\n";
  // Slots are shown numbered from 1.
  for (size_t i = 0; i < slots.size(); ++i) page += Row(static_cast<int>(i) + 1, slots[i]);
  page += "</table>\n</body>\n</html>\n";
  return page;
}

int HandleWebSocketStatus(mg_connection* conn, void* cbdata) {
  // A nonzero result means a refusal has already been sent; zero lets GET go on.
  if (const int refused = RefuseOtherMethods(conn, "GET")) return refused;
  // cbdata must be the WebSocketSlots object that was registered with this handler.
  const auto* slots = static_cast<const WebSocketSlots*>(cbdata);
  const std::string page = WebSocketStatusPage(slots->Status());
  return SendContent(conn, kHtmlContentType, page);
}

}  // namespace sorvik::ws
