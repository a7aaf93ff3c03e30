// Rendering a 2000 x 2000 plane through a palette (gamma 1 and 2.2) and four
// planes in mode -2, against a plain loop that scales the same plane
// linearly to bytes. Items are pixels: items_per_second is pixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "QxToolDll.h"

namespace {

constexpr int kSide = 2000;
constexpr size_t kPixels = static_cast<size_t>(kSide) * kSide;

// A smooth map with a few not-a-number holes, values 0..1000.
std::vector<float> Planes(int count) {
  std::vector<float> data(kPixels * count);
  for (int c = 0; c < count; ++c) {
    for (size_t i = 0; i < kPixels; ++i) {
      const double x = static_cast<double>(i % kSide) / kSide;
      const double y = static_cast<double>(i / kSide) / kSide;
      data[c * kPixels + i] = static_cast<float>(500.0 + 500.0 * std::sin(7.0 * x + c) * std::cos(5.0 * y));
    }
  }
  for (size_t i = 0; i < data.size(); i += 9973) {
    data[i] = NAN;
  }
  return data;
}

void PaletteImage(benchmark::State& state) {
  float gamma = static_cast<float>(state.range(0)) / 10.0f;
  std::vector<float> data = Planes(1);
  std::vector<unsigned char> image(kPixels * 3);
  for (auto _ : state) {
    if (_QxGenerateImageData(kSide, kSide, data.data(), 7, nullptr, nullptr, nullptr, &gamma, nullptr, image.data()) !=
        QxSuccess) {
      state.SkipWithError("rendering failed");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}
BENCHMARK(PaletteImage)->Arg(10)->Arg(22)->Unit(benchmark::kMillisecond);

void FourPlaneImage(benchmark::State& state) {
  std::vector<float> data = Planes(4);
  std::vector<unsigned char> image(kPixels * 4);
  for (auto _ : state) {
    if (_QxGenerateImageData(kSide, kSide, data.data(), -2, nullptr, nullptr, nullptr, nullptr, nullptr,
                             image.data()) != QxSuccess) {
      state.SkipWithError("rendering failed");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}
BENCHMARK(FourPlaneImage)->Unit(benchmark::kMillisecond);

// The anchor: the same plane, its range found the same way, scaled
// linearly to one byte per pixel.
void LinearScaleAnchor(benchmark::State& state) {
  std::vector<float> data = Planes(1);
  std::vector<unsigned char> image(kPixels);
  for (auto _ : state) {
    float lo = INFINITY;
    float hi = -INFINITY;
    for (float v : data) {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    const float scale = 255.0f / (hi - lo);
    for (size_t i = 0; i < kPixels; ++i) {
      const float v = data[i];
      image[i] = std::isnan(v) ? 127 : static_cast<unsigned char>((v - lo) * scale + 0.5f);
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}
BENCHMARK(LinearScaleAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
