// A figure beside its anchor in one run: rounds alternate a batch of the
// subject and a batch of the anchor, and each keeps its fastest round, so a
// busy moment of the machine spoils one round rather than the ratio.
//
// Counters: us and anchor_us, the time per call; ratio, us / anchor_us.
#ifndef SORVIK_BENCH_ANCHOR_RATIO_H_
#define SORVIK_BENCH_ANCHOR_RATIO_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace sorvik::bench {

constexpr int kAnchorRounds = 5;

// Seconds per call of `calls` calls of fn, run once.
template <typename Fn>
double SecondsPerCall(int calls, Fn& fn) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < calls; ++k) {
    fn();
  }
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// Register with ->Iterations(1): the rounds are the repetitions.
template <typename Subject, typename Anchor>
void CompareWithAnchor(benchmark::State& state, int calls, Subject subject, Anchor anchor) {
  double best = std::numeric_limits<double>::infinity();
  double bestAnchor = best;
  for (auto _ : state) {
    for (int r = 0; r < kAnchorRounds; ++r) {
      best = std::min(best, SecondsPerCall(calls, subject));
      bestAnchor = std::min(bestAnchor, SecondsPerCall(calls, anchor));
    }
  }
  state.counters["us"] = best * 1e6;
  state.counters["anchor_us"] = bestAnchor * 1e6;
  state.counters["ratio"] = best / bestAnchor;
}

}  // namespace sorvik::bench

#endif  // SORVIK_BENCH_ANCHOR_RATIO_H_
