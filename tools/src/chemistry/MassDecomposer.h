// Finds the sum formulas whose mass matches a target mass within a
// tolerance, built from caller-given atoms (elements, isotopes or any
// fragments), optionally restricted by count and ratio filters.
//
// The search runs over integer (nominal) masses: an extended residue table
// over the lightest atom's nominal mass tells, for every residue, the
// smallest nominal mass the atoms can form, so the enumeration only visits
// nominal decompositions that can be completed. Each nominal decomposition
// is then checked at its exact mass.
//
// The constructor runs the whole search. Two caps bound it: the number of
// evaluated candidates and the number of results of one nominal mass.
// Reaching either stops the search and keeps the results found so far.
//
// Memory: a result takes its counts and one sort key. A decomposer leaves
// that memory, when destroyed, to the next one built, which writes into it;
// what is left over is held until the process ends, so decomposers may be
// destroyed in any order, at exit too.
//
// Thread-safety: an object is not shared; distinct objects are independent
// (the memory left between them is handed over under a lock).
#ifndef SORVIK_TOOLS_MASS_DECOMPOSER_H_
#define SORVIK_TOOLS_MASS_DECOMPOSER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::tools {

struct DecompositionAtom {
  double mass = 0.0;
  std::string label;
};

// Keeps a candidate when the count of atom elementIndex1 (elementIndex2 ==
// -1), or the ratio of the counts of atoms elementIndex1 and elementIndex2,
// lies within [minimum, maximum]. A ratio filter rejects candidates without
// the elementIndex2 atom. The indices refer to the caller's atom order.
struct DecompositionFilter {
  int elementIndex1 = 0;
  int elementIndex2 = -1;
  double minimum = 0.0;
  double maximum = 0.0;
};

class MassDecomposer {
 public:
  // Atom masses outside [kMinAtomMass, kMaxAtomMass) are refused: a nominal
  // mass of 0 leaves the residue table without a modulus, and a nominal mass
  // must fit the signed 32-bit masses the search runs over.
  static constexpr double kMinAtomMass = 0.5;
  static constexpr double kMaxAtomMass = 2147483647.5;

  // Whether a decomposition of these arguments can be run: at least one
  // atom, every atom mass finite and within the limits above, every filter
  // index within the atom list (-1 allowed for elementIndex2), a finite
  // target and tolerance whose nominal range fits 32-bit signed masses.
  static bool InputIsValid(double targetMass, double tolerance, const std::vector<DecompositionAtom>& atoms,
                           const std::vector<DecompositionFilter>& filters);

  // Runs the search. REQUIRES: InputIsValid(...) and both caps at least 1.
  MassDecomposer(double targetMass, double tolerance, std::vector<DecompositionAtom> atoms,
                 const std::vector<DecompositionFilter>& filters, uint32_t maxSearchSteps, uint32_t maxResults);

  // Leaves its results' memory for the next decomposer to write into.
  ~MassDecomposer();
  MassDecomposer(const MassDecomposer&) = delete;
  MassDecomposer& operator=(const MassDecomposer&) = delete;

  // The results, sorted by absolute mass error, smallest first (among equal
  // errors in the order the search found them).
  std::size_t ResultCount() const { return results_.size(); }
  // REQUIRES: index < ResultCount().
  double Mass(std::size_t index) const;
  // Target mass - mass.
  double MassError(std::size_t index) const { return targetMass_ - Mass(index); }
  // One token per present atom, its label followed by the count when above
  // 1; tokens in byte order, so the formula does not depend on the atom
  // order.
  std::string SumFormula(std::size_t index) const;
  // Whether a cap ended the search early.
  bool Stopped() const { return stop_; }

 private:
  static constexpr uint32_t kUnreachable = 0xFFFFFFFFu;

  // A result is its atom counts, atoms_.size() entries of resultCounts_
  // from found * atoms_.size() (found: the order in which the search found
  // it), in the decomposer's (sorted) atom order. Its mass is summed again
  // from them when asked, as the search summed it, so only the sort key is
  // kept beside them.
  struct Result {
    double absError;
    uint32_t found;
  };
  // The mass of `counts` summed as the search sums a candidate's: from the
  // heaviest atom down.
  double MassOf(const int* counts) const;
  // The memory of the last decomposer destroyed, emptied: a search that
  // finds a million results then writes them into pages already there
  // rather than growing and faulting in fresh ones.
  void TakeSpareMemory();
  struct SpareMemory;
  static SpareMemory& Spare();

  void BuildResidueTable();
  void Search();
  void Decompose(int64_t nominalMass, int atom);
  void DecomposeLastTwo(int64_t nominalMass);
  // Counts the candidate in counts_ (partial_[1] set) against the step cap,
  // then checks it.
  void Evaluate();
  // Keeps the candidate when its mass is within the tolerance and it passes
  // the filters; stops the search at the result cap.
  void Check();
  bool PassesFilters() const;
  uint32_t& Residue(int atom, uint32_t r) { return residues_[static_cast<size_t>(atom) * a1_ + r]; }
  uint32_t Residue(int atom, uint32_t r) const { return residues_[static_cast<size_t>(atom) * a1_ + r]; }
  // Whether nominalMass can be formed from atoms 0..atom.
  bool Reachable(int64_t nominalMass, int atom) const {
    // Searched masses fit 32 bits, where the remainder is cheaper.
    return nominalMass >= 0 && nominalMass >= Residue(atom, static_cast<uint32_t>(nominalMass) % a1_);
  }

  double targetMass_;
  double tolerance_;
  uint32_t maxSearchSteps_;
  uint32_t maxResults_;
  std::vector<DecompositionAtom> atoms_;  // by mass, ascending
  std::vector<double> masses_;            // of atoms_
  std::vector<uint32_t> nominal_;
  std::vector<int64_t> lcm_;                  // of a1 and each atom's nominal mass
  std::vector<DecompositionFilter> filters_;  // indices in sorted order
  uint32_t a1_ = 1;
  std::vector<uint32_t> residues_;  // one row of a1_ entries per atom
  int64_t lowest_ = 0;
  int64_t highest_ = -1;

  uint32_t evaluated_ = 0;
  bool stop_ = false;
  std::vector<int> counts_;
  std::vector<double> partial_;  // [i]: mass of atoms i.. of the candidate
  uint32_t massResults_ = 0;     // found at the nominal mass being searched
  std::vector<Result> results_;
  std::vector<int> resultCounts_;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MASS_DECOMPOSER_H_
