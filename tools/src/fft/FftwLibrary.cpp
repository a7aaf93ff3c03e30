#include "fft/FftwLibrary.h"

#include <dlfcn.h>

#include "platform/Debug.h"

namespace sorvik::tools {

namespace {

// Binds `name` into `fn`; reports a missing name.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn != nullptr) return true;
  platform::DebugOutput(std::string("GetProcAddress(\"") + name + "\") failed");
  return false;
}

}  // namespace

std::unique_ptr<FftwLibrary> FftwLibrary::Load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<FftwLibrary> lib(new FftwLibrary(handle));
  // Every name is tried, so the log lists all that are missing.
  bool complete = Bind(handle, "fftwf_malloc", lib->malloc_);
  complete = Bind(handle, "fftwf_plan_dft_1d", lib->planDft1d_) && complete;
  complete = Bind(handle, "fftwf_execute", lib->execute_) && complete;
  complete = Bind(handle, "fftwf_execute_dft", lib->executeDft_) && complete;
  complete = Bind(handle, "fftwf_destroy_plan", lib->destroyPlan_) && complete;
  complete = Bind(handle, "fftwf_cleanup", lib->cleanup_) && complete;
  complete = Bind(handle, "fftwf_free", lib->free_) && complete;
  // A partial library would fail on the first call of a missing function.
  if (!complete) return nullptr;
  // Optional, so looked up without a word when missing.
  lib->planR2c1d_ = reinterpret_cast<decltype(lib->planR2c1d_)>(dlsym(handle, "fftwf_plan_dft_r2c_1d"));
  lib->planC2r1d_ = reinterpret_cast<decltype(lib->planC2r1d_)>(dlsym(handle, "fftwf_plan_dft_c2r_1d"));
  lib->executeR2c_ = reinterpret_cast<decltype(lib->executeR2c_)>(dlsym(handle, "fftwf_execute_dft_r2c"));
  lib->executeC2r_ = reinterpret_cast<decltype(lib->executeC2r_)>(dlsym(handle, "fftwf_execute_dft_c2r"));
  return lib;
}

FftwLibrary::~FftwLibrary() { dlclose(handle_); }

}  // namespace sorvik::tools
