/*
 * Keeps a process-wide registry of closers under a mutex. At shutdown it asks each closer to send
 * its close frames, then polls every 100 ms until none reports an open connection or the bound
 * passes.
 */
#include "server/ConnectionClosers.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/NoDestructor.h"

namespace sorvik::ws {
namespace {

constexpr std::chrono::milliseconds kPollStep{100};

struct Registry {
  std::mutex mu;
  int nextId = 1;
  std::map<int, ConnectionCloser> closers;
};

Registry& TheRegistry() {
  static platform::NoDestructor<Registry> registry;
  return *registry;
}

// Copies the closers under the lock so the callbacks run without it; closers registered or removed
// afterwards do not affect this shutdown pass.
std::vector<ConnectionCloser> Snapshot() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<ConnectionCloser> list;
  for (const auto& entry : r.closers) list.push_back(entry.second);
  return list;
}

bool AnyOpen(const std::vector<ConnectionCloser>& closers) {
  for (const auto& c : closers) {
    // An empty callback counts as nothing open.
    if (c.anyOpen && c.anyOpen()) return true;
  }
  return false;
}

}  // namespace

int RegisterConnectionCloser(ConnectionCloser closer) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Each registration takes the next id from a counter that starts at 1.
  const int id = r.nextId++;
  r.closers.emplace(id, std::move(closer));
  return id;
}

void UnregisterConnectionCloser(int id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.closers.erase(id);
}

bool CloseConnectionsInOrder(const std::function<void(const std::string&)>& print, std::chrono::milliseconds bound) {
  const std::vector<ConnectionCloser> closers = Snapshot();
  for (const auto& c : closers) {
    if (c.sendClose) c.sendClose();
  }
  print("Waiting for WebSockets to close...");
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (AnyOpen(closers)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      char seconds[32];
      // Gives the bound in seconds: 10000 ms prints as "10" and 1500 ms as "1.5".
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(bound.count()) / 1000.0);
      print(std::string(" stopped waiting after ") + seconds + " s.\n");
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
    print(".");
  }
  print(" all closed.\n");
  return true;
}

}  // namespace sorvik::ws
