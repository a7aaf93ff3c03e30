// The process-wide cache of the last formula that parsed: the molecule mass
// and isotope-pattern exports share it, so asking again for the same
// formula text reuses its parse (and the pattern kept with it).
//
// Thread-safety: none. The cache is unguarded; callers of the chemistry
// exports serialise their calls.
#ifndef SORVIK_TOOLS_MOLECULE_CACHE_H_
#define SORVIK_TOOLS_MOLECULE_CACHE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "chemistry/Molecule.h"

namespace sorvik::tools {

class MoleculeCache {
 public:
  static MoleculeCache& Instance() { return instance_; }

  MoleculeCache(const MoleculeCache&) = delete;
  MoleculeCache& operator=(const MoleculeCache&) = delete;

  // The molecule of `formula`: the cached one when its formula text equals
  // `formula` byte for byte, else a new parse that replaces it. Returns null
  // and leaves the cache empty when the formula does not parse: a failed
  // formula is never cached. The molecule lives until the next call with
  // another text.
  Molecule* Acquire(std::string_view formula);
  // The cached molecule; null when there is none.
  Molecule* Current() const { return held_ ? molecule_.get() : nullptr; }

  // Molecules built since the process started.
  uint64_t MoleculesBuilt() const { return built_; }

 private:
  constexpr MoleculeCache() = default;

  static MoleculeCache instance_;

  // Parsed anew in place for each new text, so its memory is reused; it
  // counts as cached only while held_.
  std::unique_ptr<Molecule> molecule_;
  bool held_ = false;
  uint64_t built_ = 0;
};

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_MOLECULE_CACHE_H_
