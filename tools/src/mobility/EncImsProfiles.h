// A caller's block of ion-mobility profiles in one of eight layouts.
//
//   layout  element  data                                sample i of profile p
//   0       float    array of pointers, one per profile  data[p][i]
//   1       float    array of N pointers, one per sample data[i][p]
//   2       float    one array, sample-major             data[i * nbrProfiles + p]
//   3       float    one array, profile-major            data[p * N + i]
//   4..7    double   as layouts 0..3
//
// Profiles are read into a single-precision work array and written back in
// place, in their own layout and element type.
//
// Thread-safety: Load and Store of different profiles may run concurrently.
#ifndef SORVIK_TOOLS_ENC_IMS_PROFILES_H_
#define SORVIK_TOOLS_ENC_IMS_PROFILES_H_

#include <cstddef>

namespace sorvik::tools {

constexpr int kProfileLayoutCount = 8;

class ProfileBlock {
 public:
  // REQUIRES: 0 <= layout < kProfileLayoutCount, nbrProfiles >= 1, n >= 1,
  // data holds the profiles as the layout says.
  ProfileBlock(void* data, int layout, int nbrProfiles, std::size_t n)
      : data_(data), layout_(layout), nbrProfiles_(nbrProfiles), n_(n) {}

  // Whether every row pointer of a pointer layout (0, 1, 4, 5) is set;
  // true for the flat layouts.
  bool RowsPresent() const;

  // Copies profile p into out[0..N-1] (single precision). Returns the sum of
  // the copied samples.
  double Load(int p, float* out) const;

  // Writes in[0..N-1] as profile p.
  void Store(int p, const float* in) const;

 private:
  void* data_;
  int layout_;
  int nbrProfiles_;
  std::size_t n_;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_ENC_IMS_PROFILES_H_
