// The shared library itself: loading it initialises nothing (its load-time
// entry only counts), and its exports work on their own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "SorvikDll.h"
#include "platform/ObjectNames.h"

namespace {

TEST(SharedLibraryTest, LoadingInitialisesNothingAndTheExportsInitialiseOnFirstUse) {
  ASSERT_TRUE(sorvik::platform::ListNamespaceObjects().empty());
  // RTLD_NODELETE: the library's process-wide objects live as long as the
  // process, as they do for a caller that never unloads it.
  void* library = dlopen(SORVIK_LIB_DIR "/libSorvikDll.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(sorvik::platform::ListNamespaceObjects().empty());

  auto running = reinterpret_cast<decltype(&_QxSorvikRunning)>(dlsym(library, "_QxSorvikRunning"));
  auto cleanup = reinterpret_cast<decltype(&_QxCleanupDll)>(dlsym(library, "_QxCleanupDll"));
  ASSERT_NE(running, nullptr);
  ASSERT_NE(cleanup, nullptr);
  // Internal names stay hidden.
  EXPECT_EQ(dlsym(library, "_ZN6sorvik11acquisition17InitializeLibraryEv"), nullptr);

  EXPECT_FALSE(running());
  // The 34 events of set-up, the presence and mapped events of the update
  // thread, and 2 mutexes (two handles share the map-buffers name); no mapping.
  EXPECT_EQ(sorvik::platform::ListNamespaceObjects().size(), 38u);
  cleanup();
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
