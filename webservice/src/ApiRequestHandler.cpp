/*
 * Serves the API path. A request without a query string gets the usage page. Any other request is
 * parsed and dispatched into a JSON object, printed, compressed when Accept-Encoding allows it,
 * and written behind a header that reports the timings. Returning 1 tells CivetWeb the request was
 * answered; returning 0 leaves it to CivetWeb's other handling.
 */
#include "ApiRequestHandler.h"

#include <civetweb.h>

#include <cstring>
#include <ctime>
#include <string>

#include "ApiDispatcher.h"
#include "ApiQuery.h"
#include "HttpHeaders.h"
#include "JsonReply.h"
#include "MethodTable.h"
#include "ReplyCompression.h"
#include "UsagePage.h"
#include "platform/Time.h"

namespace sorvik::ws {
namespace {

// Nanoseconds to milliseconds; for example, 2,500,000 ns gives 2.5.
double MillisecondsBetween(uint64_t fromNs, uint64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

void SendUsagePage(mg_connection* conn) {
  const std::string page = BuildUsagePage(ApiMethods());
  const std::string header = UsagePageHeader(page.size(), std::time(nullptr));
  mg_write(conn, header.data(), header.size());
  mg_write(conn, page.data(), page.size());
}

}  // namespace

int HandleApiRequest(mg_connection* conn, void* /*cbdata*/) {
  // Taken before the query is read, so apiMs covers parsing as well as dispatch.
  const uint64_t t0 = platform::HighResNanos();
  const mg_request_info* request = mg_get_request_info(conn);
  // The web server also hands over "/Sorvik/..." and case variants; only the
  // exact path is ours.
  if (request == nullptr || request->local_uri == nullptr || std::strcmp(request->local_uri, kApiUri) != 0) {
    return 0;
  }
  // A bare path with no "?" at all gets the usage page.
  if (request->query_string == nullptr) {
    SendUsagePage(conn);
    return 1;
  }

  const ApiQuery query = ReadApiQuery(request->query_string);
  JsonPtr reply(cJSON_CreateObject());
  if (reply == nullptr) {
    mg_send_http_error(conn, 500, "%s", "Out of memory");
    return 1;
  }
  DispatchApiMethod(query.method, query.params, reply.get());
  const uint64_t t1 = platform::HighResNanos();

  ApiReplyInfo info;
  info.apiMs = MillisecondsBetween(t0, t1);
  // A separate clock reading, so jsonMs covers only the printing.
  const uint64_t t2 = platform::HighResNanos();
  std::string text;
  if (!PrintJson(reply.get(), query.pretty, &text)) {
    mg_send_http_error(conn, 500, "%s", "Out of memory");
    return 1;
  }
  const uint64_t t3 = platform::HighResNanos();
  info.jsonMs = MillisecondsBetween(t2, t3);

  const void* body = text.data();
  info.contentLength = text.size();
  const ReplyEncoding encoding = ChooseReplyEncoding(mg_get_header(conn, "Accept-Encoding"));
  if (encoding != ReplyEncoding::kNone) {
    const uint64_t t4 = platform::HighResNanos();
    size_t compressedLength = 0;
    const unsigned char* compressed = CompressReply(encoding, text, &compressedLength);
    const uint64_t t5 = platform::HighResNanos();
    // When compression yields nothing, the plain JSON goes out and info keeps kNone with the
    // text's length.
    if (compressed != nullptr) {
      body = compressed;
      info.encoding = encoding;
      info.contentLength = compressedLength;
      info.zlibMs = MillisecondsBetween(t4, t5);
      // For example, 1000 bytes of JSON compressed to 250 gives 25. The empty check avoids a
      // division by zero.
      info.ratioPercent =
          text.empty() ? 0.0 : static_cast<double>(compressedLength) * 100.0 / static_cast<double>(text.size());
    }
  }

  // The header is built after compression, so Content-Length matches the body actually written.
  const std::string header = ApiReplyHeader(info, std::time(nullptr));
  mg_write(conn, header.data(), header.size());
  mg_write(conn, body, info.contentLength);
  return 1;
}

}  // namespace sorvik::ws
