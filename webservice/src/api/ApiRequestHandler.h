// The web server's handler of "/Sorvik": the JSON API and its usage page.
//
// A GET with a query string runs one API method and answers the JSON reply
// (compressed by Accept-Encoding, with timing headers); a GET without one
// answers the usage page. OPTIONS is answered (204, GET allowed from any
// origin) without running anything, and every other method gets 405. Any
// other path below or beside "/Sorvik" is left to the web server (files
// from the document root).
//
// Thread-safety: runs on any number of web-server worker threads at once.
#ifndef SORVIK_WEBSERVICE_API_REQUEST_HANDLER_H_
#define SORVIK_WEBSERVICE_API_REQUEST_HANDLER_H_

#include <chrono>
#include <functional>
#include <string>

struct mg_connection;

namespace sorvik::ws {

inline constexpr const char* kApiUri = "/Sorvik";

// What the layers above hand the handler at start-up, as its cbdata (it
// must outlive the web server): the usage page.
struct ApiEntry {
  std::function<std::string()> usagePage;
};

// A CivetWeb request handler (cbdata: the ApiEntry). Returns the status it
// sent (which the access log shows), 0 for a path that is not exactly
// "/Sorvik" (the web server then handles it). A call marked as made by a
// page of another origin while a login is asked for never gets here: the
// program's routes refuse it first (auth/OriginCheck.h).
int HandleApiRequest(mg_connection* conn, void* cbdata);

// Waits until no API request is being answered, or `bound` has passed;
// true when none is. The shutdown calls it after ending the waiting calls,
// so that their answers go out before the server stops (a stopping server
// writes nothing more).
bool WaitForApiRequests(std::chrono::milliseconds bound);

// Sets the process's allocator up for large replies: every block from
// 256 KiB on is mapped on its own and returned to the system when freed, so
// a burst of large replies does not leave the service's memory up, and the
// workers share one arena that a trim can empty. Called once at start-up,
// before any worker runs.
void SetUpReplyMemory();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_API_REQUEST_HANDLER_H_
