// Why the web server did not start, in words an operator can act on.
//
// The web server gives the reasons of a failed start only to its log, in
// its own terms ("cannot bind to 80: 13 (Permission denied)"). The console
// shows them with a hint for each cause it knows and names the error log.
//
// Thread-safety: pure function.
#ifndef SORVIK_WEBSERVICE_START_FAILURE_H_
#define SORVIK_WEBSERVICE_START_FAILURE_H_

#include <string>
#include <vector>

namespace sorvik::ws {

// The lines that follow the start-failure message: "Reason: " + each of
// `serverMessages` (what the server logged while it started; `startError`
// when it logged nothing), each known cause followed by its hint once, and
// last "The web server's error log is " + `errorLogPath`. Ends with a line
// break.
std::string StartFailureReport(const std::vector<std::string>& serverMessages, const std::string& startError,
                               const std::string& errorLogPath);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_START_FAILURE_H_
