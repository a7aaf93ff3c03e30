/*
 * Holds one process-wide hook that reports the top-level window, guarded by a mutex; callers get 0
 * while no hook is set.
 */
#include "platform/ProcessWindow.h"

#include <mutex>
#include <utility>

namespace sorvik::platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex mu;
  return mu;
}

TopLevelWindowHook& Hook() {
  static TopLevelWindowHook hook;
  return hook;
}

}  // namespace

uint32_t TopLevelWindowOfProcess() {
  TopLevelWindowHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    // Copied under the lock and called after it is released, so a hook that calls
    // SetTopLevelWindowHook cannot deadlock.
    hook = Hook();
  }
  return hook ? hook() : 0;
}

TopLevelWindowHook SetTopLevelWindowHook(TopLevelWindowHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace sorvik::platform
