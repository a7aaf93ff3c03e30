// A second process for the platform tests.
//
// StartPlatformChild re-runs the current test program as the helper test
// PlatformChild.Run in the caller's namespace (that test exists only in such
// a helper process). The helper reads one
// command per line from its standard input and answers each with one line
// starting "child: ":
//   event-wait NAME MS        -> "child: event-wait signalled|timeout|failed"
//   event-wait-reset NAME MS  -> "child: event-wait-reset signalled|timeout|failed"
//   event-set NAME            -> "child: event-set done"
//   event-set-reset NAME      -> "child: event-set-reset done"
//   event-reset NAME          -> "child: event-reset done"
//   event-reset-set NAME      -> "child: event-reset-set done"
//   mutex-lock NAME MS        -> "child: mutex-lock signalled|abandoned|timeout|failed"
//   mutex-unlock NAME         -> "child: mutex-unlock true|false"
//   map-create NAME SIZE TEXT -> "child: map-create ok|failed" (TEXT copied to the start)
//   timer-set NAME DUE        -> "child: timer-set ok|missing" (opens like the library)
//   life-hold NAME            -> "child: life-hold <start>|failed" (kept until the end)
//   secret TEXT / debug TEXT  -> "child: done" (debug writes TEXT + "\n")
//   debug-raw TEXT            -> "child: done" (writes TEXT as it is)
//   debug-burst N SIZE LETTER -> "child: done" after N texts of SIZE times
//                                LETTER, without line breaks
//   namespace VALUE           -> "child: namespace <event name of \"x\">", after
//                                setting SORVIK_NAMESPACE to VALUE (only the
//                                first use of the namespace counts)
//   exit CODE                 -> ends at once with _exit(CODE), holding what it holds
// The helper ends normally at the end of its input.
#ifndef SORVIK_TESTS_PLATFORM_CHILD_H_
#define SORVIK_TESTS_PLATFORM_CHILD_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/WaitStatus.h"

namespace sorvik::platform {

const char* StatusText(WaitStatus s);
// Lets test failures show wait results by name.
inline void PrintTo(WaitStatus s, std::ostream* os) { *os << StatusText(s); }

}  // namespace sorvik::platform

namespace sorvik::test {

// Starts the helper and waits until it is ready; null when it did not start.
std::unique_ptr<ChildProcess> StartPlatformChild(const std::vector<std::string>& extraEnv = {});

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_PLATFORM_CHILD_H_
