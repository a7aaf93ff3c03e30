// A check of every request path before the web server handles it.
//
// The web server serves any other path as a file or a folder listing from
// the document root. It cleans ".." itself, but it answers a folder path
// with a redirect that carries the decoded path as it came: a folder name
// with a line break would write a header of its own. The guard refuses, for
// every request, a decoded path that holds a control character, or whose
// ".." segments (at '/' or '\', however encoded) climb above the root, so
// the server never sees such a path.
//
// Thread-safety: pure functions; the callback runs on any worker thread.
#ifndef SORVIK_WEBSERVICE_REQUEST_PATH_GUARD_H_
#define SORVIK_WEBSERVICE_REQUEST_PATH_GUARD_H_

#include <string_view>

struct mg_connection;

namespace sorvik::ws {

// True when the decoded request path `path` holds no control character and
// none of its ".." segments climbs above the root.
bool RequestPathAllowed(std::string_view path);

// CivetWeb begin_request callback: answers "400 Bad Request" (and returns
// 400) for a path that RequestPathAllowed refuses; otherwise returns 0 and
// the server goes on with the request.
int GuardRequestPath(mg_connection* conn);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REQUEST_PATH_GUARD_H_
