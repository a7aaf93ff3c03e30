#include "fft/KissTransform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <new>

namespace sorvik::tools {

namespace {

// Columns gathered, or rows written out, at a time: one cache line of
// complex floats, so that the strided side of each step moves whole lines.
constexpr int kBatch = 8;

using Values = std::unique_ptr<kiss_fft_cpx[]>;

}  // namespace

KissTransform::KissTransform(int n, bool inverse, int stepsFrom) : n_(n) {
  if (n < 4 || n < stepsFrom) {
    whole_.reset(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
    if (whole_ == nullptr) throw std::bad_alloc();
    return;
  }
  const int bits = std::countr_zero(static_cast<unsigned>(n));
  n1_ = 1 << (bits / 2);
  n2_ = n / n1_;
  columns_.reset(kiss_fft_alloc(n2_, inverse ? 1 : 0, nullptr, nullptr));
  rows_.reset(kiss_fft_alloc(n1_, inverse ? 1 : 0, nullptr, nullptr));
  if (columns_ == nullptr || rows_ == nullptr) throw std::bad_alloc();
  const double pi = std::acos(-1.0);
  const double sign = inverse ? 1.0 : -1.0;
  stepRe_.resize(static_cast<std::size_t>(n1_));
  stepIm_.resize(static_cast<std::size_t>(n1_));
  for (int j1 = 0; j1 < n1_; ++j1) {
    const double angle = sign * 2.0 * pi * static_cast<double>(j1) / static_cast<double>(n);
    stepRe_[static_cast<std::size_t>(j1)] = std::cos(angle);
    stepIm_[static_cast<std::size_t>(j1)] = std::sin(angle);
  }
}

void KissTransform::Run(kiss_fft_cpx* in, kiss_fft_cpx* out) const {
  if (whole_ != nullptr) {
    kiss_fft(whole_.get(), in, out);
    return;
  }
  Columns(in);
  Rows(in, out);
}

// Column j1 (samples j1 + n1 * j2) becomes its transform over j2, each value
// k2 times exp(-+2 pi i j1 k2 / n), in place.
void KissTransform::Columns(kiss_fft_cpx* m) const {
  const std::size_t n1 = static_cast<std::size_t>(n1_);
  const std::size_t n2 = static_cast<std::size_t>(n2_);
  const Values gathered(new kiss_fft_cpx[kBatch * n2]);
  const Values transformed(new kiss_fft_cpx[kBatch * n2]);
  for (std::size_t c = 0; c < n1; c += kBatch) {
    const std::size_t width = std::min<std::size_t>(kBatch, n1 - c);
    for (std::size_t j2 = 0; j2 < n2; ++j2) {
      const kiss_fft_cpx* row = m + j2 * n1 + c;
      for (std::size_t b = 0; b < width; ++b) gathered[b * n2 + j2] = row[b];
    }
    for (std::size_t b = 0; b < width; ++b) {
      kiss_fft_cpx* column = transformed.get() + b * n2;
      kiss_fft(columns_.get(), gathered.get() + b * n2, column);
      // The twiddles by recurrence in double stay far below float rounding.
      const double stepRe = stepRe_[c + b];
      const double stepIm = stepIm_[c + b];
      double wRe = 1.0;
      double wIm = 0.0;
      for (std::size_t k2 = 0; k2 < n2; ++k2) {
        const kiss_fft_cpx v = column[k2];
        column[k2] = {static_cast<float>(v.r * wRe - v.i * wIm), static_cast<float>(v.r * wIm + v.i * wRe)};
        const double next = wRe * stepRe - wIm * stepIm;
        wIm = wRe * stepIm + wIm * stepRe;
        wRe = next;
      }
    }
    for (std::size_t k2 = 0; k2 < n2; ++k2) {
      kiss_fft_cpx* row = m + k2 * n1 + c;
      for (std::size_t b = 0; b < width; ++b) row[b] = transformed[b * n2 + k2];
    }
  }
}

// Row k2 transformed over j1 gives the values k2 + n2 * k1 of the result.
void KissTransform::Rows(const kiss_fft_cpx* m, kiss_fft_cpx* out) const {
  const std::size_t n1 = static_cast<std::size_t>(n1_);
  const std::size_t n2 = static_cast<std::size_t>(n2_);
  const Values transformed(new kiss_fft_cpx[kBatch * n1]);
  for (std::size_t r = 0; r < n2; r += kBatch) {
    const std::size_t width = std::min<std::size_t>(kBatch, n2 - r);
    for (std::size_t b = 0; b < width; ++b) kiss_fft(rows_.get(), m + (r + b) * n1, transformed.get() + b * n1);
    for (std::size_t k1 = 0; k1 < n1; ++k1) {
      kiss_fft_cpx* to = out + k1 * n2 + r;
      for (std::size_t b = 0; b < width; ++b) to[b] = transformed[b * n1 + k1];
    }
  }
}

}  // namespace sorvik::tools
