// The top-level window of the calling process.
//
// Callers that hand a window of their process to another program (so it can
// notify that window) ask here for the first top-level window of the process
// in Z order from the top. This port has no windows: the answer is 0, unless
// a test installed a hook that plays a window.
//
// Thread-safety: safe from any number of threads.
#ifndef SORVIK_PLATFORM_PROCESS_WINDOW_H_
#define SORVIK_PLATFORM_PROCESS_WINDOW_H_

#include <cstdint>
#include <functional>

namespace sorvik::platform {

// The window handle as its 32 significant bits; 0 when there is none.
uint32_t TopLevelWindowOfProcess();

using TopLevelWindowHook = std::function<uint32_t()>;
// Installs `hook` (an empty function removes it). Returns the previous hook.
TopLevelWindowHook SetTopLevelWindowHook(TopLevelWindowHook hook);

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_PROCESS_WINDOW_H_
