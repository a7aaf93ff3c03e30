#include "chemistry/MoleculeCache.h"

#include <string>

namespace sorvik::tools {

MoleculeCache& MoleculeCache::Instance() {
  static MoleculeCache cache;
  return cache;
}

Molecule* MoleculeCache::Acquire(std::string_view formula) {
  if (held_ && molecule_->Formula() == formula) {
    return molecule_.get();
  }
  if (molecule_ == nullptr) {
    molecule_ = std::make_unique<Molecule>(std::string(formula));
  } else {
    molecule_->Assign(formula);
  }
  ++built_;
  held_ = molecule_->ParsedOk();
  return held_ ? molecule_.get() : nullptr;
}

}  // namespace sorvik::tools
