// A single-precision FFTW that offers only the seven functions the
// correlator needs, passed on to the real library: no real-to-complex
// transforms, so the correlator runs its own pass around complex ones.
#include <dlfcn.h>

#include <cstddef>

#define SHIM extern "C" __attribute__((visibility("default")))

namespace {

void* Real(const char* name) {
  static void* const library = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
  return library != nullptr ? dlsym(library, name) : nullptr;
}

template <typename Fn>
Fn Bound(const char* name) {
  return reinterpret_cast<Fn>(Real(name));
}

}  // namespace

SHIM void* fftwf_malloc(std::size_t n) {
  static const auto real = Bound<void* (*)(std::size_t)>("fftwf_malloc");
  return real(n);
}
SHIM void* fftwf_plan_dft_1d(int n, void* in, void* out, int sign, unsigned flags) {
  static const auto real = Bound<void* (*)(int, void*, void*, int, unsigned)>("fftwf_plan_dft_1d");
  return real(n, in, out, sign, flags);
}
SHIM void fftwf_execute(void* plan) {
  static const auto real = Bound<void (*)(void*)>("fftwf_execute");
  real(plan);
}
SHIM void fftwf_execute_dft(void* plan, void* in, void* out) {
  static const auto real = Bound<void (*)(void*, void*, void*)>("fftwf_execute_dft");
  real(plan, in, out);
}
SHIM void fftwf_destroy_plan(void* plan) {
  static const auto real = Bound<void (*)(void*)>("fftwf_destroy_plan");
  real(plan);
}
SHIM void fftwf_cleanup() {
  static const auto real = Bound<void (*)()>("fftwf_cleanup");
  real();
}
SHIM void fftwf_free(void* p) {
  static const auto real = Bound<void (*)(void*)>("fftwf_free");
  real(p);
}
