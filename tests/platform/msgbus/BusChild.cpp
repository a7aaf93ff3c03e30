#include "BusChild.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/MessageBus.h"

namespace sorvik::test {
namespace {

using platform::BusEndpoint;
using platform::BusMessage;

void Reply(const std::string& text) {
  std::printf("child: %s\n", text.c_str());
  std::fflush(stdout);
}

void RunChild() {
  std::unique_ptr<BusEndpoint> endpoint;
  Reply("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    uint32_t to = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    if (command == "make") {
      std::string kind;
      in >> kind;
      endpoint = BusEndpoint::Create(kind == "top" ? BusEndpoint::Kind::kTopLevel : BusEndpoint::Kind::kMessageOnly);
      Reply("handle " + std::to_string(endpoint ? endpoint->handle() : 0));
    } else if (command == "register") {
      std::string name;
      in >> name;
      Reply("number " + std::to_string(platform::RegisterBusMessage(name)));
    } else if (command == "post" && endpoint) {
      in >> to >> msg >> wParam >> lParam;
      Reply(std::string("post ") + (endpoint->Post(to, msg, wParam, lParam) ? "true" : "false"));
    } else if (command == "broadcast" && endpoint) {
      in >> msg >> wParam >> lParam;
      Reply("broadcast " + std::to_string(endpoint->Broadcast(msg, wParam, lParam)));
    } else if (command == "burst" && endpoint) {
      int count = 0;
      in >> to >> msg >> count;
      int posted = 0;
      for (int i = 0; i < count; ++i) posted += endpoint->Post(to, msg, 0, i) ? 1 : 0;
      Reply("burst " + std::to_string(posted));
    } else if (command == "take" && endpoint) {
      uint32_t ms = 0;
      in >> msg >> ms;
      BusMessage m;
      if (endpoint->Wait(msg, ms) && endpoint->Take(msg, &m)) {
        Reply("got " + std::to_string(m.message) + " " + std::to_string(m.wParam) + " " + std::to_string(m.lParam) +
              " " + std::to_string(m.sender));
      } else {
        Reply("none");
      }
    } else {
      Reply("unknown " + command);
    }
  }
}

class ChildTest : public ::testing::Test {
 public:
  void TestBody() override { RunChild(); }
};

// Registered only in a process started by StartBusChild.
[[maybe_unused]] const bool kRegistered =
    std::getenv("SORVIK_BUS_CHILD") != nullptr &&
    (::testing::RegisterTest("BusChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new ChildTest(); }),
     true);

}  // namespace

std::unique_ptr<ChildProcess> StartBusChild() {
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  auto child = std::make_unique<ChildProcess>(
      std::string(exe, static_cast<size_t>(n)), std::vector<std::string>{"--gtest_filter=BusChild.Run"},
      std::vector<std::string>{"SORVIK_TEST_KEEP_NAMESPACE=1", "SORVIK_BUS_CHILD=1"});
  if (!child->Started() || !child->WaitForLine("child: ready")) return nullptr;
  return child;
}

}  // namespace sorvik::test
