// A named waitable timer as the recorder shares it.
//
// On this platform the object only records what its users did: the last
// relative due time given to Set (in 100 ns units, as given) and how often it
// was set. The recorder stand-in observes both.
#ifndef SORVIK_PLATFORM_WAITABLE_TIMER_H_
#define SORVIK_PLATFORM_WAITABLE_TIMER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvik::platform {

class WaitableTimer {
 public:
  // Creates or opens the timer (the recorder's side).
  static std::unique_ptr<WaitableTimer> CreateOrOpen(std::string_view name);
  // Opens an existing timer (the library's side); null when it is missing
  // (errno ENOENT) or cannot be opened.
  static std::unique_ptr<WaitableTimer> Open(std::string_view name);

  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;
  ~WaitableTimer();

  // Records `dueTime100ns` and counts the set. Returns false on failure.
  bool Set(int64_t dueTime100ns);
  int64_t LastDueTime() const;
  uint64_t SetCount() const;

 private:
  struct Shared;
  WaitableTimer(std::string name, Shared* shared);
  std::string name_;
  Shared* shared_;
};

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_WAITABLE_TIMER_H_
