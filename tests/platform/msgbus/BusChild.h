// A second process on the message bus for the bus tests.
//
// StartBusChild re-runs the current test program as the helper test
// BusChild.Run in the caller's namespace. The helper reads one command per
// line and answers each with one line starting "child: ":
//   make top|msg               -> "child: handle <h>" (its endpoint, decimal)
//   register NAME              -> "child: number <n>"
//   post TO MSG WPARAM LPARAM  -> "child: post true|false"
//   broadcast MSG WPARAM LPARAM -> "child: broadcast <reached>"
//   burst TO MSG COUNT         -> "child: burst <posts that succeeded>"
//                                 (lParam 0 .. COUNT-1)
//   take MSG MS                -> "child: got <msg> <wParam> <lParam> <sender>"
//                                 or "child: none" after waiting MS
//   nothreads on|off           -> "child: nothreads <rc>" (on: no thread can
//                                 start from then on)
//   fds                        -> "child: fds <open descriptors>"
// The helper ends at the end of its input.
#ifndef SORVIK_TESTS_PLATFORM_MSGBUS_BUS_CHILD_H_
#define SORVIK_TESTS_PLATFORM_MSGBUS_BUS_CHILD_H_

#include <memory>

#include "ChildProcess.h"

namespace sorvik::test {

// Starts the helper and waits until it is ready; null when it did not start.
std::unique_ptr<ChildProcess> StartBusChild();

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_PLATFORM_MSGBUS_BUS_CHILD_H_
