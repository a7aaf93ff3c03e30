/*
 * Recomputes isotope patterns in long double by the plainest means, for comparison with the
 * calculator. For the aggregated pattern, each element gets a ladder whose rung i is its isotope
 * list convolved with itself 2^i times. The rungs matching the set bits of the atom count are
 * convolved into an accumulator, pruning at the limit. The exact pattern visits every ordered
 * isotope assignment per element and merges kept equal masses, then combines one kept composition
 * per element. Both apply the charge last and scale the largest peak to 100.
 */
#include "LiteralPatterns.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace sorvik::test {
namespace {

using tools::ElementRecord;
using tools::ElementTable;

// Mass given to zero-weight entries. It is far from any real mass, so they stand out and never
// merge with real peaks.
constexpr long double kPlaceholderMass = -10000000.0L;
constexpr long double kElectron = 0.00054857990943L;

// Entry i of the output gathers every pair whose positions add to i, so the output has a.size() +
// b.size() - 1 entries. Its mass is the abundance-weighted mean of the pair masses, and an entry
// with no weight becomes the placeholder.
LiteralList Convolve(const LiteralList& a, const LiteralList& b) {
  if (a.empty() || b.empty()) {
    return {};
  }
  LiteralList out;
  for (std::size_t i = 0; i < a.size() + b.size() - 1; ++i) {
    long double w = 0.0L;
    long double wm = 0.0L;
    for (std::size_t j = 0; j < a.size(); ++j) {
      // The i >= j test comes before i - j so the unsigned subtraction cannot wrap.
      if (i >= j && i - j < b.size()) {
        const long double x = a[j].abundance * b[i - j].abundance;
        w += x;
        wm += x * (a[j].mass + b[i - j].mass);
      }
    }
    out.push_back(w == 0.0L ? LiteralPeak{kPlaceholderMass, 0.0L} : LiteralPeak{wm / w, w});
  }
  return out;
}

// Trims only from the ends, while the abundance is at or below the limit. Inner entries of any
// weight stay, so neighbouring entries keep their one-unit spacing.
void Prune(LiteralList& list, long double limit) {
  while (!list.empty() && list.front().abundance <= limit) {
    list.erase(list.begin());
  }
  while (!list.empty() && list.back().abundance <= limit) {
    list.pop_back();
  }
}

// Divides by the size of the charge, then subtracts one electron for a positive charge or adds one
// for a negative charge. For +2, a mass of 18.0106 becomes 9.0053 - kElectron.
void Charge(LiteralList& list, int32_t charge) {
  if (charge != 0) {
    for (LiteralPeak& p : list) {
      p.mass = p.mass / std::abs(charge) - (charge > 0 ? kElectron : -kElectron);
    }
  }
}

void SortAndMerge(LiteralList& list) {
  std::sort(list.begin(), list.end(), [](const LiteralPeak& a, const LiteralPeak& b) {
    return a.mass < b.mass || (a.mass == b.mass && a.abundance < b.abundance);
  });
  LiteralList merged;
  for (const LiteralPeak& p : list) {
    // Masses within 1e-10 of the last merged entry join it, summing abundances and keeping that
    // entry's mass.
    if (!merged.empty() && p.mass - merged.back().mass <= 1e-10L) {
      merged.back().abundance += p.abundance;
    } else {
      merged.push_back(p);
    }
  }
  list = merged;
}

}  // namespace

LiteralList LiteralAggregatedPattern(const std::vector<uint32_t>& elementCounts, int32_t charge, double limit) {
  const ElementTable& table = ElementTable::Instance();
  LiteralList acc = {{0.0L, 1.0L}};
  for (int e = 0; e < table.Count(); ++e) {
    const uint32_t n = elementCounts[static_cast<std::size_t>(e)];
    if (n == 0) {
      continue;
    }
    const ElementRecord& r = table[e];
    std::vector<LiteralList> ladder(1);
    for (int i = 0; i < r.isotopeCount; ++i) {
      if (i > 0) {
        // The count of missing whole units between neighbouring isotopes. For example, 34.97 and
        // 36.97 give int(1.5) = 1 placeholder, and neighbours one unit apart give int(0.5) = 0.
        const int gaps = static_cast<int>(r.isotopeMass[i] - r.isotopeMass[i - 1] - 0.5);
        for (int g = 0; g < gaps; ++g) {
          ladder[0].push_back({kPlaceholderMass, 0.0L});
        }
      }
      ladder[0].push_back({r.isotopeMass[i], r.isotopeAbundance[i] / 100.0L});
    }
    // Binary powering over the atom count. For n = 6 (110 in binary), bit 0 is skipped, then rung
    // 1 (2 atoms) and rung 2 (4 atoms) are convolved in, 6 atoms in all. The loop stops once n >>
    // i is 0.
    for (int i = 0; (n >> i) != 0; ++i) {
      if (static_cast<int>(ladder.size()) <= i) {
        ladder.push_back(Convolve(ladder.back(), ladder.back()));
        Prune(ladder.back(), limit);
      }
      if ((n >> i) & 1u) {
        acc = Convolve(acc, ladder[static_cast<std::size_t>(i)]);
        Prune(acc, limit);
      }
    }
  }
  Charge(acc, charge);
  long double largest = 0.0L;
  for (const LiteralPeak& p : acc) {
    largest = std::max(largest, p.abundance);
  }
  LiteralList out;
  for (const LiteralPeak& p : acc) {
    // Zero-abundance entries, the placeholders, are dropped while the rest are scaled. An empty
    // accumulator yields an empty list.
    if (p.abundance > 0.0L) {
      out.push_back({p.mass, p.abundance / largest * 100.0L});
    }
  }
  return out;
}

LiteralList LiteralExactPattern(const std::vector<uint32_t>& elementCounts, int32_t charge, double limit) {
  const ElementTable& table = ElementTable::Instance();
  std::vector<LiteralList> parts;
  for (int e = 0; e < table.Count(); ++e) {
    const uint32_t n = elementCounts[static_cast<std::size_t>(e)];
    if (n == 0) {
      continue;
    }
    const ElementRecord& r = table[e];
    // Odometer over the atoms, the first atom's isotope turning fastest.
    std::vector<int> choice(n, 0);
    LiteralList kept;
    for (;;) {
      long double probability = 1.0L;
      long double mass = 0.0L;
      for (int c : choice) {
        // The product runs in atom order, so each ordering of a composition is tested against the
        // limit on its own product. For a 2-isotope element with n atoms there are 2^n orderings.
        probability *= r.isotopeAbundance[static_cast<std::size_t>(c)] / 100.0L;
        mass += r.isotopeMass[static_cast<std::size_t>(c)];
      }
      if (probability >= limit) {
        kept.push_back({mass, probability});
      }
      // Advances the odometer: the first atom's isotope is incremented, and a wrap to isotopeCount
      // resets it and carries to the next atom. A carry out of the last atom ends the walk.
      std::size_t a = 0;
      while (a < n && ++choice[a] == r.isotopeCount) {
        choice[a++] = 0;
      }
      if (a == n) {
        break;
      }
    }
    // Orderings of one composition share a mass and merge here, summing their probabilities.
    SortAndMerge(kept);
    parts.push_back(kept);
  }
  LiteralList combined;
  // Picks one merged composition per element, multiplying probabilities and adding masses. Only
  // complete picks whose product reaches the limit are kept.
  const std::function<void(std::size_t, long double, long double)> choose = [&](std::size_t part, long double p,
                                                                                long double m) {
    if (part == parts.size()) {
      if (p >= limit) {
        combined.push_back({m, p});
      }
      return;
    }
    for (const LiteralPeak& peak : parts[part]) {
      choose(part + 1, p * peak.abundance, m + peak.mass);
    }
  };
  choose(0, 1.0L, 0.0L);
  // Equal total masses from different element picks are merged before the charge is applied and
  // the largest peak is scaled to 100.
  SortAndMerge(combined);
  Charge(combined, charge);
  long double largest = 0.0L;
  for (const LiteralPeak& p : combined) {
    largest = std::max(largest, p.abundance);
  }
  for (LiteralPeak& p : combined) {
    p.abundance *= 100.0L / largest;
  }
  return combined;
}

}  // namespace sorvik::test
