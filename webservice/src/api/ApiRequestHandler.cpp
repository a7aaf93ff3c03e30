#include "api/ApiRequestHandler.h"

#include <civetweb.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "api/ApiDispatcher.h"
#include "api/ApiQuery.h"
#include "api/MethodTable.h"
#include "json/JsonReply.h"
#include "platform/Time.h"
#include "replies/ReplyBody.h"
#include "replies/ReplyCompression.h"
#include "replies/ReplyHead.h"
#include "replies/ReplyMemory.h"

namespace sorvik::ws {
namespace {

// What "/Sorvik" answers.
constexpr const char* kApiMethods = "GET, OPTIONS";

// Replies from this size on have used memory worth giving back.
constexpr size_t kLargeReply = size_t{1} << 20;

std::atomic<int> g_inFlight{0};
constexpr std::chrono::milliseconds kInFlightPoll{10};

// Counts one request being answered, while it lives.
class InFlight {
 public:
  InFlight() { ++g_inFlight; }
  ~InFlight() { --g_inFlight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

}  // namespace

int HandleApiRequest(mg_connection* conn, void* cbdata) {
  const uint64_t t0 = platform::HighResNanos();
  const InFlight counted;
  const mg_request_info* request = mg_get_request_info(conn);
  // The web server also hands over "/Sorvik/..." and case variants; only the
  // exact path is ours.
  if (request == nullptr || request->local_uri == nullptr || std::strcmp(request->local_uri, kApiUri) != 0) {
    return 0;
  }
  // Only GET runs a method: a script's own OPTIONS is answered as a
  // preflight, and every other verb is refused before anything runs.
  if (request->request_method != nullptr && std::strcmp(request->request_method, "OPTIONS") == 0) {
    return AnswerOptions(conn, kApiMethods, "GET");
  }
  if (const int refused = RefuseOtherMethods(conn, "GET", kApiMethods)) return refused;
  const auto* entry = static_cast<const ApiEntry*>(cbdata);
  if (entry == nullptr || !entry->usagePage) return SendError(conn, 500, "Not set up");
  if (request->query_string == nullptr) return SendContent(conn, kHtmlContentType, entry->usagePage());

  const ApiQuery query = ReadApiQuery(request->query_string);
  JsonPtr reply(cJSON_CreateObject());
  if (reply == nullptr) return SendError(conn, 500, "Out of memory");
  DispatchApiMethod(query.method, query.params, reply.get());
  const uint64_t t1 = platform::HighResNanos();

  const size_t printed = SendJsonReply(conn, reply.get(), query.pretty, static_cast<double>(t1 - t0) / 1e6);
  reply.reset();
  // A large reply's compression buffer goes at once; other free memory
  // stays for the next reply until replies pause (ReplyMemory.h).
  if (printed >= kLargeReply) TrimCompressionBuffer();
  NoteReply(printed >= kLargeReply);
  // The access log shows what the handler returns.
  return printed == 0 ? 500 : 200;
}

bool WaitForApiRequests(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (g_inFlight.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kInFlightPoll);
  }
  return true;
}

void SetUpReplyMemory() { SetUpLargeReplyMemory(); }

}  // namespace sorvik::ws
