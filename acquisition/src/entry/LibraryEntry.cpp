// Load and unload of the shared library: counts attaches, and on unload
// ends the waits for the recorder still in flight; nothing else (no
// initialisation, no clean-up; those belong to the exports).
#include <atomic>
#include <cstdint>
#include <string>

#include "common/NumberText.h"
#include "link/Library.h"
#include "platform/Debug.h"

namespace sorvik::acquisition {
namespace {

std::atomic<int32_t> g_processCount{0};
// No per-thread attach notification exists here, so it stays 0.
std::atomic<int32_t> g_threadCount{0};

std::string UnexpectedCountText(const char* event) {
  return std::string(event) + "unexpected number of attached processes (" + ToString(g_processCount.load()) +
         ") or threads (" + ToString(g_threadCount.load()) + ") detected\n";
}

__attribute__((constructor)) void OnProcessAttach() {
  if (g_processCount.load() != 0) platform::DebugOutput(UnexpectedCountText("DLL_PROCESS_ATTACH: "));
  ++g_processCount;
}

__attribute__((destructor)) void OnProcessDetach() {
  // A thread still waiting for the recorder (an export in flight at exit)
  // stops rather than go on with a library being taken apart.
  CancelRecorderWaits();
  if (g_processCount.load() != 1) platform::DebugOutput(UnexpectedCountText("DLL_PROCESS_DETACH: "));
  --g_processCount;
}

}  // namespace
}  // namespace sorvik::acquisition
