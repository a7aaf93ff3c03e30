/*
 * Implements the helper process used by the platform tests. StartPlatformChild re-runs the test
 * program as the child registered under "PlatformChild". That child runs RunChild: it reads one
 * command per line from standard input and answers each with a single ChildReply. Events and
 * mutexes are cached by name, so later commands on the same name reuse one handle. Mappings and
 * life signs are kept until the loop ends. Timers are opened anew for each command and released
 * when that command finishes. StatusText turns wait results into the words used both in replies
 * and in gtest failure output.
 */
#include "PlatformChild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SelfChild.h"
#include "platform/Debug.h"
#include "platform/LifeSign.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"
#include "platform/WaitableTimer.h"

namespace sorvik::platform {

// Every enumerator has a case; "?" only covers an integer cast to WaitStatus that matches none.
const char* StatusText(WaitStatus s) {
  switch (s) {
    case WaitStatus::kSignalled:
      return "signalled";
    case WaitStatus::kAbandoned:
      return "abandoned";
    case WaitStatus::kTimeout:
      return "timeout";
    case WaitStatus::kFailed:
      return "failed";
  }
  return "?";
}

}  // namespace sorvik::platform

namespace sorvik::test {
namespace {

using namespace sorvik::platform;

// Skips leading whitespace and returns the rest of the line, spaces included. For "hello world"
// after the size field it gives "hello world"; with nothing left it gives an empty string.
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

}  // namespace

// extraEnv is passed through unchanged.
std::unique_ptr<ChildProcess> StartPlatformChild(const std::vector<std::string>& extraEnv) {
  return StartSelfChild("PlatformChild", extraEnv);
}

namespace {

// The helper process's side.
void RunChild() {
  // Owning maps keep each object held between commands until RunChild returns.
  std::map<std::string, std::unique_ptr<NamedEvent>> events;
  std::map<std::string, std::unique_ptr<NamedMutex>> mutexes;
  std::map<std::string, std::unique_ptr<SharedMapping>> mappings;
  std::vector<std::unique_ptr<LifeSign>> signs;
  // operator[] first inserts a null entry; if CreateOrOpen fails it stays null, so the next
  // command with that name tries again. Callers reply "failed" on null.
  auto event = [&](const std::string& name) -> NamedEvent* {
    auto& e = events[name];
    if (!e) e = NamedEvent::CreateOrOpen(name);
    return e.get();
  };
  auto mutex = [&](const std::string& name) -> NamedMutex* {
    auto& m = mutexes[name];
    if (!m) m = NamedMutex::CreateOrOpen(name);
    return m.get();
  };

  // StartPlatformChild waits for this line before handing out the child.
  ChildReply("ready");
  std::string line;
  // End of input ends the loop and the helper ends normally.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    std::string name;
    in >> command;
    if (command == "event-wait" || command == "event-wait-reset") {
      uint32_t ms = 0;
      in >> name >> ms;
      NamedEvent* e = event(name);
      const bool forReset = command == "event-wait-reset";
      // ms stays 0 if the field is missing.
      ChildReply(command + " " + (e ? StatusText(forReset ? e->WaitForReset(ms) : e->Wait(ms)) : "failed"));
    } else if (command == "event-set" || command == "event-set-reset") {
      in >> name;
      NamedEvent* e = event(name);
      if (e) e->Set();
      // Set and then Reset run back to back on the same handle.
      if (e && command == "event-set-reset") e->Reset();
      ChildReply(command + " done");
    } else if (command == "event-reset" || command == "event-reset-set") {
      in >> name;
      NamedEvent* e = event(name);
      if (e) e->Reset();
      // The reverse order: Reset, then Set.
      if (e && command == "event-reset-set") e->Set();
      ChildReply(command + " done");
    } else if (command == "mutex-lock") {
      uint32_t ms = 0;
      in >> name >> ms;
      NamedMutex* m = mutex(name);
      ChildReply(std::string("mutex-lock ") + (m ? StatusText(m->Lock(ms)) : "failed"));
    } else if (command == "mutex-unlock") {
      in >> name;
      NamedMutex* m = mutex(name);
      ChildReply(std::string("mutex-unlock ") + (m && m->Unlock() ? "true" : "false"));
    } else if (command == "map-create") {
      size_t size = 0;
      in >> name >> size;
      const std::string text = Rest(in);
      auto mapping = SharedMapping::Create(name, size);
      void* view = mapping ? mapping->Map() : nullptr;
      // At most MappedSize bytes are copied, and no terminating NUL is added; longer text is cut.
      if (view != nullptr) std::memcpy(view, text.data(), std::min(text.size(), mapping->MappedSize()));
      // The mapping is stored even when null, replacing any earlier mapping of that name.
      mappings[name] = std::move(mapping);
      ChildReply(std::string("map-create ") + (view ? "ok" : "failed"));
    } else if (command == "timer-set") {
      int64_t due = 0;
      in >> name >> due;
      // Open rather than CreateOrOpen, so a timer nobody created yields "missing".
      auto timer = WaitableTimer::Open(name);
      if (timer) timer->Set(due);
      ChildReply(std::string("timer-set ") + (timer ? "ok" : "missing"));
    } else if (command == "life-hold") {
      in >> name;
      auto sign = LifeSign::Hold(name);
      ChildReply("life-hold " + (sign ? std::to_string(sign->Start()) : std::string("failed")));
      if (sign) signs.push_back(std::move(sign));
    } else if (command == "secret") {
      RegisterSecret(Rest(in));
      ChildReply("done");
    } else if (command == "debug") {
      DebugOutput(Rest(in) + "\n");
      ChildReply("done");
    } else if (command == "debug-raw") {
      DebugOutput(Rest(in));
      ChildReply("done");
    } else if (command == "debug-burst") {
      int count = 0;
      size_t size = 0;
      char letter = 'x';
      in >> count >> size >> letter;
      for (int i = 0; i < count; ++i) DebugOutput(std::string(size, letter));
      ChildReply("done");
    } else if (command == "namespace") {
      // The third argument overwrites any existing value. The reply shows which namespace is
      // actually in effect.
      setenv("SORVIK_NAMESPACE", Rest(in).c_str(), 1);
      ChildReply("namespace " + ShmObjectName(ObjectKind::kEvent, "x"));
    } else if (command == "exit") {
      int code = 0;
      in >> code;
      // _exit skips stdio flushing, so buffered output is flushed first.
      std::fflush(stdout);
      // _exit runs no destructors, so every object is still held at exit.
      _exit(code);
    } else {
      ChildReply("unknown " + command);
    }
  }
}

// Registration runs during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool kRegistered = RegisterSelfChild("PlatformChild", RunChild);

}  // namespace

}  // namespace sorvik::test
