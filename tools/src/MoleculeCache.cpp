/*
 * Holds one Molecule, the last formula asked for, in a single process-wide cache. It is rebuilt
 * only when the formula changes and dropped at once when it fails to parse.
 */
#include "MoleculeCache.h"

#include <string>

namespace sorvik::tools {

MoleculeCache& MoleculeCache::Instance() {
  static MoleculeCache cache;
  return cache;
}

Molecule* MoleculeCache::Acquire(std::string_view formula) {
  if (molecule_ != nullptr && molecule_->Formula() != formula) {
    molecule_.reset();
  }
  if (molecule_ == nullptr) {
    molecule_ = std::make_unique<Molecule>(std::string(formula));
    ++built_;
  }
  if (!molecule_->ParsedOk()) {
    molecule_.reset();
    return nullptr;
  }
  return molecule_.get();
}

}  // namespace sorvik::tools
