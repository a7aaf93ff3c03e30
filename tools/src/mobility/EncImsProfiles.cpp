/*
 * Moves one profile at a time between the caller's block and a float work buffer, across eight
 * layouts: layout % 4 picks the shape and layouts 4 and up hold doubles instead of floats. Load
 * converts the samples to float and returns their sum, and Store writes floats back in the element
 * type. RowsPresent checks the row pointers that the two pointer shapes depend on.
 */
#include "mobility/EncImsProfiles.h"

namespace sorvik::tools {

namespace {

// Layouts k and k + 4 share a shape and differ in the element type.
constexpr int kShapeCount = 4;
// Row per profile and row per sample are arrays of row pointers. Sample major puts sample i of
// profile p at i * nbrProfiles + p, and profile major puts it at p * n + i.
enum Shape { kRowPerProfile = 0, kRowPerSample = 1, kSampleMajor = 2, kProfileMajor = 3 };

// Calls f(sample, i) for every sample i of profile p, in order.
template <typename T, typename F>
void ForEachSample(void* data, int shape, int nbrProfiles, std::size_t n, int p, F&& f) {
  const std::size_t profile = static_cast<std::size_t>(p);
  switch (shape) {
    case kRowPerProfile: {
      T* row = static_cast<T**>(data)[profile];
      for (std::size_t i = 0; i < n; ++i) f(row[i], i);
      break;
    }
    case kRowPerSample: {
      T** rows = static_cast<T**>(data);
      for (std::size_t i = 0; i < n; ++i) f(rows[i][profile], i);
      break;
    }
    case kSampleMajor: {
      T* base = static_cast<T*>(data) + profile;
      const std::size_t stride = static_cast<std::size_t>(nbrProfiles);
      for (std::size_t i = 0; i < n; ++i) f(base[i * stride], i);
      break;
    }
    default: {
      // For example, p = 2 and n = 5 start at element 10.
      T* row = static_cast<T*>(data) + profile * n;
      for (std::size_t i = 0; i < n; ++i) f(row[i], i);
      break;
    }
  }
}

// The sum in four lanes, so that the additions need not wait on each other.
double Sum(const float* x, std::size_t n) {
  constexpr std::size_t kLanes = 4;
  double lane[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lane[l] += x[i + l];
  }
  // Leftover samples go to lane 0; with n = 6, x[4] and x[5] join lane 0.
  for (; i < n; ++i) lane[0] += x[i];
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

template <typename T>
double LoadAs(void* data, int shape, int nbrProfiles, std::size_t n, int p, float* out) {
  ForEachSample<T>(data, shape, nbrProfiles, n, p,
                   [&](const T& sample, std::size_t i) { out[i] = static_cast<float>(sample); });
  // The sum is taken over the float-converted values, so a double profile's sum is that of its
  // single-precision samples.
  return Sum(out, n);
}

template <typename T>
void StoreAs(void* data, int shape, int nbrProfiles, std::size_t n, int p, const float* in) {
  ForEachSample<T>(data, shape, nbrProfiles, n, p, [&](T& sample, std::size_t i) { sample = in[i]; });
}

template <typename T>
bool RowsSet(void* data, std::size_t rows) {
  T* const* row = static_cast<T* const*>(data);
  for (std::size_t k = 0; k < rows; ++k) {
    if (row[k] == nullptr) return false;
  }
  return true;
}

}  // namespace

bool ProfileBlock::RowsPresent() const {
  const int shape = layout_ % kShapeCount;
  const bool isDouble = layout_ >= kShapeCount;
  std::size_t rows = 0;
  if (shape == kRowPerProfile) rows = static_cast<std::size_t>(nbrProfiles_);
  // The contiguous shapes keep rows at 0, so the check passes with nothing to test.
  if (shape == kRowPerSample) rows = n_;
  return isDouble ? RowsSet<double>(data_, rows) : RowsSet<float>(data_, rows);
}

double ProfileBlock::Load(int p, float* out) const {
  const int shape = layout_ % kShapeCount;
  if (layout_ >= kShapeCount) return LoadAs<double>(data_, shape, nbrProfiles_, n_, p, out);
  return LoadAs<float>(data_, shape, nbrProfiles_, n_, p, out);
}

void ProfileBlock::Store(int p, const float* in) const {
  const int shape = layout_ % kShapeCount;
  if (layout_ >= kShapeCount) {
    StoreAs<double>(data_, shape, nbrProfiles_, n_, p, in);
  } else {
    StoreAs<float>(data_, shape, nbrProfiles_, n_, p, in);
  }
}

}  // namespace sorvik::tools
