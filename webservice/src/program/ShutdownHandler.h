// The shutdown URL of SorvikWS: "/ShutdownWebService" followed by the
// shutdown secret, and the flag it sets.
//
// The handler is registered for every path that begins with
// "/ShutdownWebService"; only the exact URL (compared byte for byte, in
// time independent of where a guess goes wrong) shuts down. Any other such
// path is answered 404, as an unknown path.
//
// Thread-safety: the handler runs on any worker thread; the flag may be
// read and set from any thread.
#ifndef SORVIK_WEBSERVICE_SHUTDOWN_HANDLER_H_
#define SORVIK_WEBSERVICE_SHUTDOWN_HANDLER_H_

#include <string>

#include "server/ShutdownPath.h"

struct mg_connection;

namespace sorvik::ws {

// True once the shutdown URL was requested; never goes back to false.
bool ShutdownRequested();
void RequestShutdown();

// True when `a` and `b` are equal; the time taken depends on their lengths
// only.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

// Holds the exact shutdown path; passed to the handler as its cbdata and
// must outlive the web server.
class ShutdownUrl {
 public:
  explicit ShutdownUrl(const std::string& secret) : path_(std::string(kShutdownUri) + secret) {}
  bool Matches(const char* decodedPath) const;

 private:
  std::string path_;
};

// CivetWeb request handler (cbdata: the ShutdownUrl). A GET of the exact
// URL is answered "HTTP/1.1 205 Reset Content" with the Date line and sets
// the flag; another method on it gets 405 and changes nothing; any other
// path gets "404 Not Found". Returns the status sent (the access log shows
// it).
int HandleShutdownRequest(mg_connection* conn, void* cbdata);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SHUTDOWN_HANDLER_H_
