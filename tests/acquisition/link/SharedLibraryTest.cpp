// The shared library itself: loading it initialises nothing (its load-time
// entry only counts), and its exports work on their own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "SorvikDll.h"
#include "TestSupport.h"
#include "platform/ObjectNames.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// With a diagnostics log, each load of the library opens it at its first
// line; each unload must close it again.
TEST(SharedLibraryTest, UnloadingClosesTheDiagnosticsLog) {
  const std::string log = sorvik::test::TempDir() + "/unload.log";
  ASSERT_EQ(setenv("SORVIK_DEBUG_LOG", log.c_str(), 1), 0);
  int before = -1;
#if defined(__SANITIZE_ADDRESS__)
  // What the library keeps for the life of the process is lost with each
  // unload (the reason the other test loads it for good); counted here are
  // descriptors.
  __lsan_disable();
#endif
  for (int round = 0; round < 4; ++round) {
    void* library = dlopen(SORVIK_LIB_DIR "/libSorvikDll.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto running = reinterpret_cast<decltype(&_QxSorvikRunning)>(dlsym(library, "_QxSorvikRunning"));
    auto cleanup = reinterpret_cast<decltype(&_QxCleanupDll)>(dlsym(library, "_QxCleanupDll"));
    ASSERT_NE(running, nullptr);
    ASSERT_NE(cleanup, nullptr);
    EXPECT_FALSE(running());  // initialises the library, which logs
    cleanup();
    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(SORVIK_LIB_DIR "/libSorvikDll.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    // The first round may leave what the process keeps once (the loader's
    // own state); every later one must leave nothing.
    if (round == 0) before = OpenDescriptors();
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_NE(sorvik::test::ReadFile(log).find("SorvikDll: Successfully created mutex and events"), std::string::npos)
      << "the log was never written";
  unsetenv("SORVIK_DEBUG_LOG");
}

}  // namespace
