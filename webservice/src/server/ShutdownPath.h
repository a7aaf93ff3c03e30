// The path of SorvikWS's shutdown URL: "/ShutdownWebService" followed by the
// shutdown secret. The server's logs mask what follows it; the program's
// handler (program/ShutdownHandler.h) answers it.
//
// Thread-safety: constants and a pure function.
#ifndef SORVIK_WEBSERVICE_SHUTDOWN_PATH_H_
#define SORVIK_WEBSERVICE_SHUTDOWN_PATH_H_

#include <string>

namespace sorvik::ws {

inline constexpr const char* kShutdownUri = "/ShutdownWebService";
// The handler's registration pattern: the path and anything after it.
inline constexpr const char* kShutdownUriPattern = "/ShutdownWebService**";

// The URL as it may be shown or logged: "/ShutdownWebService" followed by
// "***" when a secret is set.
std::string MaskedShutdownUrl(const std::string& secret);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SHUTDOWN_PATH_H_
