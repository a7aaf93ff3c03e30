// The single-precision FFTW library, loaded at run time by name.
//
// The correlator uses FFTW when it is present and falls back to kissfft
// otherwise, so FFTW is never a link-time dependency. A library counts as
// present only when all seven functions the correlator calls can be bound.
// Its real-to-complex transforms are bound too when the library has them
// (every FFTW 3 does): they spare the correlator a pass of its own.
//
// Thread-safety: the object is immutable after Load. Planning (PlanDft1d,
// DestroyPlan, Cleanup) must be serialised by the caller; ExecuteDft may run
// concurrently on one plan with different arrays.
#ifndef SORVIK_TOOLS_FFTW_LIBRARY_H_
#define SORVIK_TOOLS_FFTW_LIBRARY_H_

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <string>

namespace sorvik::tools {

// Library name used when the setting SORVIK_FFTW_LIBRARY is not given.
inline constexpr const char* kDefaultFftwLibrary = "libfftw3f.so.3";

class FftwLibrary {
 public:
  // Loads `path` and binds the seven functions by name. Returns null when
  // the library does not load, or when a function is missing: the library
  // is then unloaded again after one line "GetProcAddress(\"<name>\")
  // failed" per missing name.
  static std::unique_ptr<FftwLibrary> Load(const std::string& path);

  // Unloads the library.
  // REQUIRES: every plan and buffer made through it is gone.
  ~FftwLibrary();
  FftwLibrary(const FftwLibrary&) = delete;
  FftwLibrary& operator=(const FftwLibrary&) = delete;

  void* Malloc(std::size_t bytes) const { return malloc_(bytes); }
  void Free(void* p) const { free_(p); }
  fftwf_plan PlanDft1d(int n, fftwf_complex* in, fftwf_complex* out, int sign, unsigned flags) const {
    return planDft1d_(n, in, out, sign, flags);
  }
  void Execute(fftwf_plan plan) const { execute_(plan); }
  void ExecuteDft(fftwf_plan plan, fftwf_complex* in, fftwf_complex* out) const { executeDft_(plan, in, out); }
  void DestroyPlan(fftwf_plan plan) const { destroyPlan_(plan); }

  // Whether the four real-transform functions below were bound.
  bool HasRealTransforms() const {
    return planR2c1d_ != nullptr && planC2r1d_ != nullptr && executeR2c_ != nullptr && executeC2r_ != nullptr;
  }
  // REQUIRES: HasRealTransforms().
  fftwf_plan PlanR2c1d(int n, float* in, fftwf_complex* out, unsigned flags) const {
    return planR2c1d_(n, in, out, flags);
  }
  fftwf_plan PlanC2r1d(int n, fftwf_complex* in, float* out, unsigned flags) const {
    return planC2r1d_(n, in, out, flags);
  }
  void ExecuteR2c(fftwf_plan plan, float* in, fftwf_complex* out) const { executeR2c_(plan, in, out); }
  void ExecuteC2r(fftwf_plan plan, fftwf_complex* in, float* out) const { executeC2r_(plan, in, out); }
  void Cleanup() const { cleanup_(); }

 private:
  explicit FftwLibrary(void* handle) : handle_(handle) {}

  void* handle_;
  void* (*malloc_)(std::size_t) = nullptr;
  fftwf_plan (*planDft1d_)(int, fftwf_complex*, fftwf_complex*, int, unsigned) = nullptr;
  void (*execute_)(const fftwf_plan) = nullptr;
  void (*executeDft_)(const fftwf_plan, fftwf_complex*, fftwf_complex*) = nullptr;
  void (*destroyPlan_)(fftwf_plan) = nullptr;
  void (*cleanup_)() = nullptr;
  void (*free_)(void*) = nullptr;
  fftwf_plan (*planR2c1d_)(int, float*, fftwf_complex*, unsigned) = nullptr;
  fftwf_plan (*planC2r1d_)(int, fftwf_complex*, float*, unsigned) = nullptr;
  void (*executeR2c_)(const fftwf_plan, float*, fftwf_complex*) = nullptr;
  void (*executeC2r_)(const fftwf_plan, fftwf_complex*, float*) = nullptr;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_FFTW_LIBRARY_H_
