#include "chemistry/MoleculeCache.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace sorvik::tools {
namespace {

// Byte for byte, as ==, but a short formula costs two word compares rather
// than a call.
bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) {
    return false;
  }
  if (n < 8 || n > 16) {
    return std::memcmp(a.data(), b.data(), n) == 0;
  }
  uint64_t a0 = 0;
  uint64_t a1 = 0;
  uint64_t b0 = 0;
  uint64_t b1 = 0;
  std::memcpy(&a0, a.data(), 8);
  std::memcpy(&a1, a.data() + n - 8, 8);
  std::memcpy(&b0, b.data(), 8);
  std::memcpy(&b1, b.data() + n - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

// Constant-initialised, so no call checks whether it was built.
constinit MoleculeCache MoleculeCache::instance_;

Molecule* MoleculeCache::Acquire(std::string_view formula) {
  if (held_ && SameText(molecule_->Formula(), formula)) {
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
