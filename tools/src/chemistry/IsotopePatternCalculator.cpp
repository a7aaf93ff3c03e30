#include "chemistry/IsotopePatternCalculator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "platform/Debug.h"

namespace sorvik::tools {
namespace {

// Peaks closer than this to the first mass of their run are one peak.
constexpr double kMergeDistance = 1e-10;
// Room for rounding in the bounds that skip hopeless branches, so a branch
// whose exact probability reaches the limit is never skipped.
constexpr double kBoundSlack = 1e-9;

void Keep(IsotopeList& list, PatternPeak peak) {
  if (list.size() >= kMaxExactPatternEntries) {
    throw std::length_error("too many isotope pattern entries");
  }
  list.push_back(peak);
}

// Sorts by mass (then abundance) and joins each run of peaks within
// kMergeDistance of the run's first mass into that mass with the summed
// abundance.
void SortAndMerge(IsotopeList& list) {
  std::sort(list.begin(), list.end(), [](const PatternPeak& a, const PatternPeak& b) {
    return a.mass < b.mass || (a.mass == b.mass && a.abundance < b.abundance);
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < list.size();) {
    PatternPeak run = list[i];
    std::size_t j = i + 1;
    for (; j < list.size() && list[j].mass - run.mass <= kMergeDistance; ++j) {
      run.abundance += list[j].abundance;
    }
    list[out++] = run;
    i = j;
  }
  list.resize(out);
}

double SumOfAbundances(const IsotopeList& list) {
  double sum = 0.0;
  for (const PatternPeak& p : list) {
    sum += p.abundance;
  }
  return sum;
}

// Enumerates the compositions of an element's atoms over its isotopes. All
// orderings of one composition share one probability up to rounding, so the
// limit, which applies to a single ordering, is tested once per composition,
// on the product of its atoms' abundances / 100 taken lightest isotope first;
// a kept composition carries that product times the number of its orderings.
// Products, not their logarithms, are kept: the step that combines elements
// compares their product with the limit exactly.
class CompositionWalk {
 public:
  CompositionWalk(const ElementRecord& r, uint32_t atoms, double limit, IsotopeList& out)
      : r_(r),
        atoms_(atoms),
        out_(out),
        limit_(limit),
        logLimit_(limit > 0.0 ? std::log(limit) : -kInfinity),
        logAtomsFactorial_(std::lgamma(static_cast<double>(atoms) + 1.0)) {
    const std::size_t k = r.isotopeCount;
    p_.resize(k);
    logP_.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
      p_[i] = r.isotopeAbundance[i] / 100;
      logP_[i] = std::log(p_[i]);
    }
    bestLogP_.assign(k + 1, -kInfinity);
    for (std::size_t i = k; i-- > 0;) {
      bestLogP_[i] = std::max(bestLogP_[i + 1], logP_[i]);
    }
  }

  void Run() { Visit(0, atoms_, 0.0, 0.0, 0.0, 1.0); }

 private:
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  // logOrdering: log of one ordering's probability so far, product: that
  // probability as the atoms multiply it; logShare: minus the log of the
  // factorials of the counts so far.
  void Visit(std::size_t isotope, uint64_t left, double logOrdering, double logShare, double mass, double product) {
    const bool last = isotope + 1 == logP_.size();
    const double p = p_[isotope];
    if (last) {
      // Logarithms round, so they only rule out what lies well below the
      // limit; the product decides.
      const double n = static_cast<double>(left);
      const double lo = left == 0 ? logOrdering : logOrdering + n * logP_[isotope];
      if (lo < logLimit_ - kBoundSlack) {
        return;
      }
      for (uint64_t c = 0; c < left; ++c) {
        product *= p;
      }
      if (product >= limit_) {
        const double orderings = logAtomsFactorial_ + logShare - std::lgamma(n + 1.0);
        Keep(out_, {mass + n * r_.isotopeMass[isotope], Orderings(orderings) * product});
      }
      return;
    }
    // The share and the mass, whose lgamma costs most, only for counts
    // that are followed.
    for (uint64_t c = 0; c <= left; ++c, product *= p) {
      const double n = static_cast<double>(c);
      const double lo = c == 0 ? logOrdering : logOrdering + n * logP_[isotope];
      const uint64_t rest = left - c;
      // The best any completion can reach: every remaining atom on the most
      // abundant remaining isotope.
      const double best = rest == 0 ? lo : lo + static_cast<double>(rest) * bestLogP_[isotope + 1];
      if (best + kBoundSlack >= logLimit_) {
        const double share = logShare - std::lgamma(n + 1.0);
        const double m = mass + n * r_.isotopeMass[isotope];
        Visit(isotope + 1, rest, lo, share, m, product);
      }
    }
  }

  // The number of orderings, from its logarithm: a whole number while
  // doubles hold one exactly.
  static double Orderings(double logOrderings) {
    const double orderings = std::exp(logOrderings);
    return orderings < 0x1p53 ? std::round(orderings) : orderings;
  }

  const ElementRecord& r_;
  const uint32_t atoms_;
  IsotopeList& out_;
  const double limit_;
  const double logLimit_;
  const double logAtomsFactorial_;
  // Abundance / 100 per isotope, and its logarithm.
  std::vector<double> p_;
  std::vector<double> logP_;
  // bestLogP_[i]: the largest log abundance among isotopes i.. (-inf past them).
  std::vector<double> bestLogP_;
};

// Every choice of one peak from each part: probability the product and mass
// the sum, in part order; kept when the probability reaches the limit.
class ChoiceWalk {
 public:
  ChoiceWalk(const std::vector<IsotopeList>& parts, double limit, IsotopeList& out) : limit_(limit), out_(out) {
    // Most probable first, so a part's loop ends at its first hopeless peak.
    for (const IsotopeList& p : parts) {
      IsotopeList sorted = p;
      std::sort(sorted.begin(), sorted.end(),
                [](const PatternPeak& a, const PatternPeak& b) { return a.abundance > b.abundance; });
      parts_.push_back(std::move(sorted));
    }
    best_.assign(parts_.size() + 1, 1.0);
    for (std::size_t i = parts_.size(); i-- > 0;) {
      best_[i] = best_[i + 1] * (parts_[i].empty() ? 0.0 : parts_[i].front().abundance);
    }
  }

  void Run() {
    if (parts_.empty()) {
      if (1.0 >= limit_) {
        Keep(out_, {0.0, 1.0});
      }
      return;
    }
    Visit(0, 1.0, 0.0);
  }

 private:
  void Visit(std::size_t part, double probability, double mass) {
    const bool last = part + 1 == parts_.size();
    for (const PatternPeak& peak : parts_[part]) {
      const double p = probability * peak.abundance;
      if (p * best_[part + 1] * (1.0 + kBoundSlack) < limit_) {
        break;
      }
      const double m = mass + peak.mass;
      if (!last) {
        Visit(part + 1, p, m);
      } else if (p >= limit_) {
        Keep(out_, {m, p});
      }
    }
  }

  const double limit_;
  IsotopeList& out_;
  std::vector<IsotopeList> parts_;
  // best_[i]: the product of the largest probabilities of parts i.. (1 past them).
  std::vector<double> best_;
};

}  // namespace

IsotopePatternCalculator::IsotopePatternCalculator(const std::vector<uint32_t>& elementCounts, int32_t charge)
    : charge_(charge) {
  const std::size_t n = std::min(elementCounts.size(), static_cast<std::size_t>(elements_.Count()));
  for (std::size_t e = 0; e < n; ++e) {
    if (elementCounts[e] > 0) {
      atoms_[static_cast<int>(e)] = elementCounts[e];
    }
  }
}

IsotopeList IsotopePatternCalculator::Rung0(int element) const {
  const ElementRecord& r = elements_[element];
  IsotopeList list;
  for (std::size_t i = 0; i < r.isotopeCount; ++i) {
    if (i > 0) {
      const int gaps = static_cast<int>(r.isotopeMass[i] - r.isotopeMass[i - 1] - 0.5);
      list.insert(list.end(), static_cast<std::size_t>(std::max(gaps, 0)), kPlaceholderPeak);
    }
    list.push_back({r.isotopeMass[i], r.isotopeAbundance[i] / 100.0});
  }
  return list;
}

IsotopeList IsotopePatternCalculator::Convolve(const IsotopeList& a, const IsotopeList& b) {
  if (a.empty() || b.empty()) {
    return {};
  }
  IsotopeList out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t jFirst = i >= b.size() ? i - (b.size() - 1) : 0;
    const std::size_t jLast = std::min(i, a.size() - 1);
    double weight = 0.0;
    double weightedMass = 0.0;
    for (std::size_t j = jFirst; j <= jLast; ++j) {
      const double w = a[j].abundance * b[i - j].abundance;
      weight += w;
      weightedMass += w * (a[j].mass + b[i - j].mass);
    }
    out[i] = weight == 0.0 ? kPlaceholderPeak : PatternPeak{weightedMass / weight, weight};
  }
  return out;
}

void IsotopePatternCalculator::Prune(IsotopeList& list, double limit) {
  std::size_t first = 0;
  while (first < list.size() && list[first].abundance <= limit) {
    ++first;
  }
  std::size_t end = list.size();
  while (end > first && list[end - 1].abundance <= limit) {
    --end;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(end), list.end());
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(first));
}

const IsotopeList& IsotopePatternCalculator::Rung(int element, int i, double limit) {
  std::vector<IsotopeList>& ladder = ladders_[static_cast<std::size_t>(element)];
  while (ladder.size() <= static_cast<std::size_t>(i)) {
    IsotopeList next = Convolve(ladder.back(), ladder.back());
    Prune(next, limit);
    ladder.push_back(std::move(next));
  }
  return ladder[static_cast<std::size_t>(i)];
}

void IsotopePatternCalculator::ApplyCharge(IsotopeList& list) const {
  if (charge_ == 0) {
    return;
  }
  const double z = std::abs(static_cast<double>(charge_));
  const double shift = charge_ > 0 ? kElectronMass : -kElectronMass;
  for (PatternPeak& p : list) {
    p.mass = p.mass / z - shift;
  }
}

IsotopeList IsotopePatternCalculator::GetIsotopePattern(double limit) {
  // Rungs depend on the limit they were pruned at: every pattern starts anew.
  ladders_.assign(static_cast<std::size_t>(elements_.Count()), {});
  IsotopeList pattern = {{0.0, 1.0}};
  for (const auto& [element, atoms] : atoms_) {
    ladders_[static_cast<std::size_t>(element)].push_back(Rung0(element));
    for (int i = 0; (static_cast<uint64_t>(atoms) >> i) != 0; ++i) {
      const IsotopeList& rung = Rung(element, i, limit);
      if (((atoms >> i) & 1u) != 0) {
        pattern = Convolve(pattern, rung);
        Prune(pattern, limit);
      }
    }
  }
  keptProbability_ = SumOfAbundances(pattern);
  ApplyCharge(pattern);
  double largest = 0.0;
  for (const PatternPeak& p : pattern) {
    largest = std::max(largest, p.abundance);
  }
  IsotopeList out;
  for (const PatternPeak& p : pattern) {
    if (p.abundance > 0.0) {
      out.push_back({p.mass, p.abundance / largest * 100.0});
    }
  }
  return out;
}

IsotopeList IsotopePatternCalculator::ExactElementPattern(int element, uint32_t atoms, double limit) const {
  IsotopeList out;
  CompositionWalk(elements_[element], atoms, limit, out).Run();
  SortAndMerge(out);
  return out;
}

IsotopeList IsotopePatternCalculator::CombineExact(const std::vector<IsotopeList>& parts, double limit) const {
  IsotopeList out;
  ChoiceWalk(parts, limit, out).Run();
  SortAndMerge(out);
  return out;
}

IsotopeList IsotopePatternCalculator::GetExactIsotopePattern(double limit) {
  keptProbability_ = 0.0;
  // No probability reaches a limit that is not a number.
  if (std::isnan(limit)) {
    return {};
  }
  IsotopeList pattern;
  try {
    std::vector<IsotopeList> parts;
    for (const auto& [element, atoms] : atoms_) {
      parts.push_back(ExactElementPattern(element, atoms, limit));
    }
    pattern = CombineExact(parts, limit);
  } catch (const std::exception&) {
    // A partial pattern would pass for the whole one: give none.
    platform::DebugOutput(kExactPatternFailureText);
    return {};
  }
  double largest = 0.0;
  for (const PatternPeak& p : pattern) {
    largest = std::max(largest, p.abundance);
  }
  if (!(largest > 0.0)) {
    return {};
  }
  keptProbability_ = SumOfAbundances(pattern);
  ApplyCharge(pattern);
  const double scale = 100.0 / largest;
  for (PatternPeak& p : pattern) {
    p.abundance *= scale;
  }
  return pattern;
}

}  // namespace sorvik::tools
