#include "chemistry/MassDecomposer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>

#include "platform/NoDestructor.h"

namespace sorvik::tools {
namespace {

// Nominal masses searched around a target: wide enough below the target for
// hydrogen-rich formulas, a little above it for formulas with a mass defect
// below their nominal mass. False when the range does not fit signed
// 32-bit masses; an empty range has lowest > highest.
bool NominalRange(double targetMass, double tolerance, int64_t& lowest, int64_t& highest) {
  const double lo = std::trunc(targetMass - 0.0012 * targetMass - tolerance + 0.5);
  const double hi = std::trunc(targetMass + 0.054 + 0.00016 * targetMass + tolerance + 0.5);
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  // A range reaching below 0 starts at 0: no formula has a negative mass.
  if (hi < 0.0 || lo > hi) {
    lowest = 0;
    highest = -1;
    return true;
  }
  lowest = lo < 0.0 ? 0 : static_cast<int64_t>(lo);
  highest = static_cast<int64_t>(hi);
  return true;
}

bool ValidAtomIndex(int index, size_t nbrAtoms) { return index >= 0 && static_cast<size_t>(index) < nbrAtoms; }

}  // namespace

// One decomposer's result memory, kept from its destruction to the next
// decomposer's construction.
struct MassDecomposer::SpareMemory {
  std::mutex lock;
  std::vector<Result> results;
  std::vector<int> counts;
};

MassDecomposer::SpareMemory& MassDecomposer::Spare() {
  // Never destroyed: a decomposer kept in static storage (the exports' last
  // decomposition) may be destroyed at exit after anything made later.
  static platform::NoDestructor<SpareMemory> spare;
  return *spare;
}

void MassDecomposer::TakeSpareMemory() {
  SpareMemory& spare = Spare();
  const std::lock_guard<std::mutex> hold(spare.lock);
  results_.swap(spare.results);
  resultCounts_.swap(spare.counts);
  results_.clear();
  resultCounts_.clear();
}

MassDecomposer::~MassDecomposer() {
  SpareMemory& spare = Spare();
  const std::lock_guard<std::mutex> hold(spare.lock);
  // The larger memory stays.
  if (results_.capacity() > spare.results.capacity()) {
    results_.swap(spare.results);
  }
  if (resultCounts_.capacity() > spare.counts.capacity()) {
    resultCounts_.swap(spare.counts);
  }
}

bool MassDecomposer::InputIsValid(double targetMass, double tolerance, const std::vector<DecompositionAtom>& atoms,
                                  const std::vector<DecompositionFilter>& filters) {
  if (atoms.empty() || !std::isfinite(targetMass) || !std::isfinite(tolerance)) {
    return false;
  }
  for (const DecompositionAtom& atom : atoms) {
    // Written so that a NaN mass fails too.
    if (!(atom.mass >= kMinAtomMass && atom.mass < kMaxAtomMass)) {
      return false;
    }
  }
  for (const DecompositionFilter& filter : filters) {
    if (!ValidAtomIndex(filter.elementIndex1, atoms.size()) ||
        (filter.elementIndex2 != -1 && !ValidAtomIndex(filter.elementIndex2, atoms.size()))) {
      return false;
    }
  }
  int64_t lowest = 0;
  int64_t highest = 0;
  return NominalRange(targetMass, tolerance, lowest, highest);
}

MassDecomposer::MassDecomposer(double targetMass, double tolerance, std::vector<DecompositionAtom> atoms,
                               const std::vector<DecompositionFilter>& filters, uint32_t maxSearchSteps,
                               uint32_t maxResults)
    : targetMass_(targetMass),
      tolerance_(tolerance),
      maxSearchSteps_(maxSearchSteps),
      maxResults_(maxResults),
      atoms_(std::move(atoms)) {
  std::vector<double> callerMasses;
  for (const DecompositionAtom& atom : atoms_) {
    callerMasses.push_back(atom.mass);
  }
  std::stable_sort(atoms_.begin(), atoms_.end(),
                   [](const DecompositionAtom& a, const DecompositionAtom& b) { return a.mass < b.mass; });
  // A filter names the atom by its mass: among atoms of equal mass it takes
  // the last sorted position.
  auto sortedIndex = [&](int callerIndex) {
    if (callerIndex == -1) {
      return -1;
    }
    int found = -1;
    for (size_t k = 0; k < atoms_.size(); ++k) {
      if (atoms_[k].mass == callerMasses[callerIndex]) {
        found = static_cast<int>(k);
      }
    }
    return found;
  };
  for (DecompositionFilter filter : filters) {
    filter.elementIndex1 = sortedIndex(filter.elementIndex1);
    filter.elementIndex2 = sortedIndex(filter.elementIndex2);
    filters_.push_back(filter);
  }
  for (const DecompositionAtom& atom : atoms_) {
    masses_.push_back(atom.mass);
    nominal_.push_back(static_cast<uint32_t>(atom.mass + 0.5));
  }
  a1_ = nominal_[0];
  for (uint32_t ai : nominal_) {
    lcm_.push_back(static_cast<int64_t>(ai) / std::gcd(ai, a1_) * a1_);
  }
  counts_.assign(atoms_.size(), 0);
  partial_.assign(atoms_.size() + 1, 0.0);
  TakeSpareMemory();
  NominalRange(targetMass_, tolerance_, lowest_, highest_);
  BuildResidueTable();
  Search();
}

// Round robin over the residue classes of gcd(a1, ai): walking a class in
// steps of ai and keeping the smaller of the walked value and the previous
// row's entry gives the smallest mass of each residue formed by atoms 0..i.
void MassDecomposer::BuildResidueTable() {
  const int nbrAtoms = static_cast<int>(atoms_.size());
  residues_.assign(static_cast<size_t>(nbrAtoms) * a1_, kUnreachable);
  for (int i = 0; i < nbrAtoms; ++i) {
    Residue(i, 0) = 0;
  }
  for (int i = 1; i < nbrAtoms; ++i) {
    const uint64_t ai = nominal_[i];
    const uint32_t d = std::gcd(a1_, nominal_[i]);
    for (uint32_t p = 0; p < d; ++p) {
      uint64_t n = kUnreachable;
      for (uint32_t r = p; r < a1_; r += d) {
        n = std::min<uint64_t>(n, Residue(i - 1, r));
      }
      if (n == kUnreachable) {
        continue;
      }
      Residue(i, static_cast<uint32_t>(n % a1_)) = static_cast<uint32_t>(n);
      for (uint32_t k = 0; k < a1_ / d; ++k) {
        n += ai;
        const uint32_t r = static_cast<uint32_t>(n % a1_);
        n = std::min<uint64_t>(n, Residue(i - 1, r));
        // Masses beyond 32 bits are never searched: they count as unreachable.
        Residue(i, r) = static_cast<uint32_t>(std::min<uint64_t>(n, kUnreachable));
      }
    }
  }
}

void MassDecomposer::Search() {
  const int last = static_cast<int>(atoms_.size()) - 1;
  for (int64_t m = lowest_; m <= highest_ && !stop_; ++m) {
    if (!Reachable(m, last)) {
      continue;
    }
    massResults_ = 0;
    std::fill(counts_.begin(), counts_.end(), 0);
    Decompose(m, last);
  }
  // Among equal errors in the order found: a stable sort, without the
  // stable sort's buffer.
  std::sort(results_.begin(), results_.end(), [](const Result& a, const Result& b) {
    return a.absError < b.absError || (a.absError == b.absError && a.found < b.found);
  });
}

// Counts of atom i run over f, f + s, f + 2s, ... for each f below s =
// lcm(a1, ai) / ai: adding s atoms i adds lcm, which keeps the residue, so
// the rest of each such chain stays formable as long as it is not below the
// smallest mass of its residue.
// The exact mass adds up from the heaviest atom down, each level adding its
// term once for all the candidates below it.
void MassDecomposer::Decompose(int64_t nominalMass, int atom) {
  if (stop_) {
    return;
  }
  if (atom == 0) {
    counts_[0] = static_cast<int>(static_cast<uint32_t>(nominalMass) / a1_);
    Evaluate();
    return;
  }
  if (atom == 1) {
    DecomposeLastTwo(nominalMass);
    return;
  }
  const int64_t ai = nominal_[atom];
  const int64_t lcm = lcm_[atom];
  const int64_t s = lcm / ai;
  for (int64_t f = 0; f < s && !stop_; ++f) {
    counts_[atom] = static_cast<int>(f);
    int64_t m = nominalMass - f * ai;
    while (!stop_ && Reachable(m, atom - 1)) {
      partial_[atom] = partial_[atom + 1] + counts_[atom] * masses_[atom];
      Decompose(m, atom - 1);
      counts_[atom] += static_cast<int>(s);
      m -= lcm;
    }
  }
}

// Atom 1's chains as above, each count closed by atom 0, so one candidate
// per count. Along a chain the mass changes by the same step from one
// candidate to the next, so only the candidates near where the mass error
// crosses 0 can be within the tolerance: those are evaluated as the search
// evaluates every candidate, and the others are only counted. A chain in
// which the step cap falls, or whose step is too small to tell candidates
// apart, is walked candidate by candidate.
void MassDecomposer::DecomposeLastTwo(int64_t nominalMass) {
  const int64_t ai = nominal_[1];
  const int64_t lcm = lcm_[1];
  const int64_t s = lcm / ai;
  const double step = static_cast<double>(s) * masses_[1] - static_cast<double>(lcm / a1_) * masses_[0];
  // Far more than the rounding of any mass here, relative to its size.
  const double slack = 1e-9 * (std::fabs(targetMass_) + std::fabs(tolerance_) + 1.0);
  const bool skips = std::fabs(step) > 1e-6;
  for (int64_t f = 0; f < s && !stop_; ++f) {
    const int64_t first = nominalMass - f * ai;
    if (!Reachable(first, 0)) {
      continue;
    }
    const int64_t length = first / lcm + 1;
    if (!skips || static_cast<uint64_t>(evaluated_) + static_cast<uint64_t>(length) >= maxSearchSteps_) {
      counts_[1] = static_cast<int>(f);
      for (int64_t m = first; !stop_ && Reachable(m, 0); m -= lcm) {
        partial_[1] = partial_[2] + counts_[1] * masses_[1];
        counts_[0] = static_cast<int>(static_cast<uint32_t>(m) / a1_);
        Evaluate();
        counts_[1] += static_cast<int>(s);
      }
      continue;
    }
    evaluated_ += static_cast<uint32_t>(length);
    const double error0 = targetMass_ - (partial_[2] + static_cast<double>(f) * masses_[1] +
                                         static_cast<double>(first / a1_) * masses_[0]);
    const double centre = error0 / step;
    const double reach = (std::fabs(tolerance_) + slack) / std::fabs(step) + 2.0;
    const int64_t kFirst = static_cast<int64_t>(std::max(0.0, std::floor(centre - reach)));
    const int64_t kLast = static_cast<int64_t>(std::min(static_cast<double>(length - 1), std::ceil(centre + reach)));
    for (int64_t k = kFirst; k <= kLast && !stop_; ++k) {
      counts_[1] = static_cast<int>(f + k * s);
      partial_[1] = partial_[2] + counts_[1] * masses_[1];
      counts_[0] = static_cast<int>(static_cast<uint32_t>(first - k * lcm) / a1_);
      Check();
    }
  }
}

void MassDecomposer::Evaluate() {
  // The candidate that reaches the cap is still evaluated.
  if (++evaluated_ >= maxSearchSteps_) {
    stop_ = true;
  }
  Check();
}

void MassDecomposer::Check() {
  const double mass = partial_[1] + counts_[0] * masses_[0];
  const double error = targetMass_ - mass;
  if (!(std::fabs(error) <= tolerance_) || !PassesFilters()) {
    return;
  }
  results_.push_back(Result{std::fabs(error), static_cast<uint32_t>(results_.size())});
  const size_t at = resultCounts_.size();
  resultCounts_.resize(at + counts_.size());
  std::copy(counts_.begin(), counts_.end(), resultCounts_.begin() + static_cast<std::ptrdiff_t>(at));
  if (++massResults_ >= maxResults_) {
    stop_ = true;
  }
}

bool MassDecomposer::PassesFilters() const {
  for (const DecompositionFilter& f : filters_) {
    double value = counts_[f.elementIndex1];
    if (f.elementIndex2 != -1) {
      if (counts_[f.elementIndex2] == 0) {
        return false;
      }
      value /= counts_[f.elementIndex2];
    }
    if (!(value >= f.minimum && value <= f.maximum)) {
      return false;
    }
  }
  return true;
}

double MassDecomposer::MassOf(const int* counts) const {
  double partial = 0.0;
  for (size_t k = atoms_.size(); k-- > 1;) {
    partial = partial + counts[k] * masses_[k];
  }
  return partial + counts[0] * masses_[0];
}

double MassDecomposer::Mass(std::size_t index) const {
  return MassOf(resultCounts_.data() + static_cast<size_t>(results_[index].found) * atoms_.size());
}

// Built only for the results read out, not for every result found.
std::string MassDecomposer::SumFormula(std::size_t index) const {
  const int* counts = resultCounts_.data() + static_cast<size_t>(results_[index].found) * atoms_.size();
  std::vector<std::string> tokens;
  for (size_t k = 0; k < atoms_.size(); ++k) {
    if (counts[k] > 0) {
      tokens.push_back(counts[k] > 1 ? atoms_[k].label + std::to_string(counts[k]) : atoms_[k].label);
    }
  }
  std::sort(tokens.begin(), tokens.end());
  std::string formula;
  for (const std::string& t : tokens) {
    formula += t;
  }
  return formula;
}

}  // namespace sorvik::tools
