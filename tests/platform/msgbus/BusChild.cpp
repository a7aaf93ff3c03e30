/*
 * Runs the helper side of the bus tests. RunChild is registered under the name BusChild so that
 * StartSelfChild can re-run the test program as it. It reads one command per line from standard
 * input, acts on the single BusEndpoint it keeps across lines, and answers through ChildReply. A
 * make replaces any earlier endpoint. post, broadcast, burst and take need an endpoint; without
 * one they fall through to the unknown answer.
 */
#include "BusChild.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "SelfChild.h"
#include "platform/MessageBus.h"

namespace sorvik::test {
namespace {

using platform::BusEndpoint;
using platform::BusMessage;

void RunChild() {
  std::unique_ptr<BusEndpoint> endpoint;
  ChildReply("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    // Reset for every line, so fields a command does not read stay zero.
    uint32_t to = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    if (command == "make") {
      std::string kind;
      in >> kind;
      endpoint = BusEndpoint::Create(kind == "top" ? BusEndpoint::Kind::kTopLevel : BusEndpoint::Kind::kMessageOnly);
      ChildReply("handle " + std::to_string(endpoint ? endpoint->handle() : 0));
    } else if (command == "nothreads") {
      // A default stack no thread can get: every thread start fails.
      static size_t usualStack = 0;
      std::string on;
      in >> on;
      pthread_attr_t attr;
      pthread_getattr_default_np(&attr);
      // The first call saves the real default stack size, so that off can restore it after on has
      // set the huge one.
      if (usualStack == 0) pthread_attr_getstacksize(&attr, &usualStack);
      pthread_attr_setstacksize(&attr, on == "on" ? size_t{1} << 50 : usualStack);
      const int rc = pthread_setattr_default_np(&attr);
      pthread_attr_destroy(&attr);
      ChildReply("nothreads " + std::to_string(rc));
    } else if (command == "fds") {
      // The count includes the iterator's own open descriptor, the same on every call, so two
      // counts compare fairly.
      ChildReply("fds " + std::to_string(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                       std::filesystem::directory_iterator())));
    } else if (command == "register") {
      std::string name;
      in >> name;
      ChildReply("number " + std::to_string(platform::RegisterBusMessage(name)));
    } else if (command == "post" && endpoint) {
      in >> to >> msg >> wParam >> lParam;
      ChildReply(std::string("post ") + (endpoint->Post(to, msg, wParam, lParam) ? "true" : "false"));
    } else if (command == "broadcast" && endpoint) {
      in >> msg >> wParam >> lParam;
      ChildReply("broadcast " + std::to_string(endpoint->Broadcast(msg, wParam, lParam)));
    } else if (command == "burst" && endpoint) {
      int count = 0;
      in >> to >> msg >> count;
      int posted = 0;
      // lParam carries the loop index so the receiver can check order; only posts that succeeded
      // are counted.
      for (int i = 0; i < count; ++i) posted += endpoint->Post(to, msg, 0, i) ? 1 : 0;
      ChildReply("burst " + std::to_string(posted));
    } else if (command == "take" && endpoint) {
      uint32_t ms = 0;
      in >> msg >> ms;
      BusMessage m;
      // Take is tried only when Wait saw the number within ms milliseconds.
      if (endpoint->Wait(msg, ms) && endpoint->Take(msg, &m)) {
        ChildReply("got " + std::to_string(m.message) + " " + std::to_string(m.wParam) + " " +
                   std::to_string(m.lParam) + " " + std::to_string(m.sender));
      } else {
        ChildReply("none");
      }
    } else {
      ChildReply("unknown " + command);
    }
  }
}

// Registration runs during static initialisation, before any test starts.
[[maybe_unused]] const bool kRegistered = RegisterSelfChild("BusChild", RunChild);

}  // namespace

std::unique_ptr<ChildProcess> StartBusChild() { return StartSelfChild("BusChild"); }

}  // namespace sorvik::test
