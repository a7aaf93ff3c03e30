// Bounding a computation by the processor time it uses, so that a loaded
// machine, which slows it but adds no processor time, cannot fail it.
#ifndef SORVIK_TESTS_ENDS_WITHIN_H_
#define SORVIK_TESTS_ENDS_WITHIN_H_

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace sorvik::test {

// Runs `body` on a thread of its own. False when it did not end before that
// thread used `cpu` of processor time, or before `wall` passed (a body that
// waits rather than computes); the thread is then left behind and the test
// fails.
template <typename F>
bool EndsWithin(std::chrono::seconds cpu, F body, std::chrono::seconds wall = std::chrono::seconds(100)) {
  struct Shared {
    std::promise<clockid_t> clock;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  std::future<clockid_t> clockOf = shared->clock.get_future();
  std::future<void> ended = shared->done.get_future();
  std::thread([shared, body]() mutable {
    clockid_t id{};
    pthread_getcpuclockid(pthread_self(), &id);
    shared->clock.set_value(id);
    body();
    shared->done.set_value();
  }).detach();
  const clockid_t id = clockOf.get();
  const auto wallEnd = std::chrono::steady_clock::now() + wall;
  while (ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    timespec used{};
    // Fails once the thread has ended; the next wait then sees it done.
    if (clock_gettime(id, &used) == 0 && used.tv_sec >= cpu.count()) return false;
    if (std::chrono::steady_clock::now() >= wallEnd) return false;
  }
  return true;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ENDS_WITHIN_H_
