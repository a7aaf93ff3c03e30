// A second process of the running test program, for tests that need a peer
// across a process boundary.
//
// StartSelfChild starts the program again, in the caller's namespace, with
// only the hidden test <suite>.Run, which RegisterSelfChild registers in
// that process alone (test listings and ordinary runs never see it). The
// helper answers on standard output in lines "child: ..." (ChildReply) and
// says "child: ready" first.
#ifndef SORVIK_TESTS_SELF_CHILD_H_
#define SORVIK_TESTS_SELF_CHILD_H_

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace sorvik::test {

// Starts the helper `suite` and waits until it is ready; null when it did
// not start.
std::unique_ptr<ChildProcess> StartSelfChild(const std::string& suite, const std::vector<std::string>& extraEnv = {});

// Registers `run` as the test <suite>.Run when this process is the helper
// `suite`; returns whether it did. Call it from a namespace-scope initialiser.
bool RegisterSelfChild(const char* suite, void (*run)());

// Writes "child: <text>" and a line feed to standard output at once.
void ChildReply(const std::string& text);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_SELF_CHILD_H_
