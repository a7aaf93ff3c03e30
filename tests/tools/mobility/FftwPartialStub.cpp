// A library that looks like single-precision FFTW but lacks fftwf_cleanup.
// The correlator must not use it; none of these is ever called.
#include <cstddef>
#include <cstdlib>

#define STUB extern "C" __attribute__((visibility("default")))

STUB void* fftwf_malloc(std::size_t) { std::abort(); }
STUB void* fftwf_plan_dft_1d(int, void*, void*, int, unsigned) { std::abort(); }
STUB void fftwf_execute(void*) { std::abort(); }
STUB void fftwf_execute_dft(void*, void*, void*) { std::abort(); }
STUB void fftwf_destroy_plan(void*) { std::abort(); }
STUB void fftwf_free(void*) { std::abort(); }
