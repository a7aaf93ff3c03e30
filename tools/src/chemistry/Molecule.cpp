#include "chemistry/Molecule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "chemistry/IsotopePatternCalculator.h"

namespace sorvik::tools {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<int32_t>::max();

std::atomic<uint64_t> patternsComputed{0};

// Tokens and groups whose scratch the molecule keeps between formulas.
constexpr std::size_t kKeptAtoms = 4096;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Reads the decimal run text[from..to) (none: 1). False when it exceeds a
// 32-bit int.
bool ReadCount(std::string_view text, std::size_t from, std::size_t to, uint64_t& count) {
  if (from == to) {
    count = 1;
    return true;
  }
  count = 0;
  for (std::size_t k = from; k < to; ++k) {
    count = count * 10 + static_cast<uint64_t>(text[k] - '0');
    if (count > kMaxCount) {
      return false;
    }
  }
  return true;
}

std::size_t DigitsEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && IsDigit(text[from])) {
    ++from;
  }
  return from;
}

}  // namespace

Molecule::Molecule(std::string formula, GroupReading reading) : formula_(std::move(formula)), reading_(reading) {
  Parse();
}

void Molecule::Assign(std::string_view formula) {
  patternValid_ = false;
  patternMode_ = kAggregatedPattern;
  patternLimit_ = -1.0;
  // Appending skips the check for a source inside the string itself.
  formula_.clear();
  formula_.append(formula);
  sumFormula_.clear();
  sumFormulaBuilt_ = false;
  parsedOk_ = false;
  errorText_.clear();
  patternMasses_.clear();
  patternAbundances_.clear();
  totalAtoms_ = 0;
  // workText_ and expandedFormula_ are written whole before they are read.
  expandedBuilt_ = false;
  // Every count set is flagged in present_, so the entries are kept for the
  // next formula.
  if (elementCounts_.size() == static_cast<std::size_t>(elements_.Count())) {
    ForEachPresentElement([this](int e) { elementCounts_[static_cast<std::size_t>(e)] = 0; });
  } else {
    elementCounts_.clear();
  }
  present_[0] = present_[1] = 0;
  isotopes_.clear();
  if (isotopeMapBuilt_) {
    isotopeMap_.clear();
    isotopeMapBuilt_ = false;
  }
  namesIsotopes_ = false;
  charge_ = 0;
  mass_ = -1.0;
  Parse();
}

std::string_view Molecule::Uncharged() const {
  std::string_view text = formula_;
  while (!text.empty() && (text.back() == '+' || text.back() == '-')) {
    text.remove_suffix(1);
  }
  return text;
}

void Molecule::Parse() {
  std::string_view text = formula_;
  int64_t charge = 0;
  while (!text.empty() && (text.back() == '+' || text.back() == '-')) {
    charge += text.back() == '+' ? 1 : -1;
    text.remove_suffix(1);
  }
  if (std::llabs(charge) > static_cast<int64_t>(kMaxCount)) {
    expandedFormula_.clear();
    expandedBuilt_ = true;
    errorText_ = kExpansionErrorText;
    return;
  }
  charge_ = static_cast<int32_t>(charge);
  const bool counted = reading_ == GroupReading::kCounting && ReadByCounting(text);
  // A long formula's scratch is not kept for the next one.
  if (atoms_.size() > kKeptAtoms) {
    std::vector<Atoms>().swap(atoms_);
  }
  if (openGroups_.capacity() > kKeptAtoms) {
    std::vector<OpenGroup>().swap(openGroups_);
  }
  if (counted) {
    parsedOk_ = true;
    mass_ = ComputeMass();
    return;
  }
  // Whatever counting could not answer, the expansion answers, error texts
  // included.
  elementCounts_.clear();
  expandedBuilt_ = true;
  if (!Expand(text)) {
    expandedFormula_.clear();
    errorText_ = kExpansionErrorText;
    return;
  }
  if (!ReadTokens()) {
    return;
  }
  parsedOk_ = true;
  mass_ = ComputeMass();
}

const std::string& Molecule::ExpandedFormula() const {
  if (!expandedBuilt_) {
    if (!Expand(Uncharged())) {
      expandedFormula_.clear();
    }
    expandedBuilt_ = true;
  }
  return expandedFormula_;
}

namespace {


// Group counts multiply: past this a count only says "too many", and a
// count up to it fits the 32 bits of Atoms.
constexpr uint64_t kCountCeiling = kMaxCount + 1;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// What a character can be in a formula: every class but kOther starts a
// token, a group or a group's end.
enum CharClass : uint8_t { kOther, kUpper, kLabel, kOpen, kClose };

constexpr auto kCharClass = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    classes[c] = kUpper;
  }
  classes['['] = kLabel;
  classes['('] = classes['{'] = kOpen;
  classes[')'] = classes['}'] = kClose;
  return classes;
}();

// Sums the entries of atoms[0..size) of one element and isotope into the
// first of them, saturating at kCountCeiling; returns how many are left.
template <typename Atoms>
std::size_t MergeAtoms(Atoms* atoms, std::size_t size) {
  // By element and isotope + 1 (0: a plain symbol); -1 for none yet.
  std::array<int32_t, kElementCount * (kMaxIsotopesPerElement + 1)> slot;
  slot.fill(-1);
  std::size_t kept = 0;
  for (std::size_t a = 0; a < size; ++a) {
    int32_t& s = slot[static_cast<std::size_t>(atoms[a].element * (kMaxIsotopesPerElement + 1) + atoms[a].isotope + 1)];
    if (s < 0) {
      s = static_cast<int32_t>(kept);
      atoms[kept++] = atoms[a];
    } else {
      atoms[s].count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{atoms[s].count} + atoms[a].count, kCountCeiling));
    }
  }
  return kept;
}

// Reads the label "[<nominal mass><symbol>]" at text[k] and moves k past
// it. False for anything else, and for a label of no isotope: exactly the
// texts that ElementTable::FindIsotope refuses, up to the first "[" or "]"
// after text[k].
bool ReadLabel(const ElementTable& elements, std::string_view text, std::size_t& k, int& element, int& isotope) {
  const std::size_t n = text.size();
  std::size_t j = k + 1;
  if (j >= n || text[j] == '0') {
    return false;
  }
  int nominal = 0;
  const std::size_t digits = j;
  for (; j < n && j - digits < 4 && IsDigit(text[j]); ++j) {
    nominal = nominal * 10 + (text[j] - '0');
  }
  if (j == digits || j >= n || !IsUpper(text[j])) {
    return false;
  }
  const char first = text[j++];
  char second = 0;
  if (j < n && IsLower(text[j])) {
    second = text[j++];
  }
  if (j >= n || text[j] != ']') {
    return false;
  }
  const int e = elements.FindElement(first, second);
  if (e < 0) {
    return false;
  }
  const int i = elements.FindNominal(e, nominal);
  if (i < 0) {
    return false;
  }
  element = e;
  isotope = i;
  k = j + 1;
  return true;
}

}  // namespace

void Molecule::AddIsotopeAtoms(IsotopeKey key, uint32_t count) {
  // Keys mostly come in order, so the place is sought from the end.
  auto it = isotopes_.end();
  while (it != isotopes_.begin() && key < std::prev(it)->first) {
    --it;
  }
  if (it != isotopes_.begin() && std::prev(it)->first == key) {
    std::prev(it)->second += count;
  } else {
    isotopes_.insert(it, {key, count});
  }
}

const std::map<Molecule::IsotopeKey, uint32_t>& Molecule::IsotopeCounts() const {
  if (!isotopeMapBuilt_) {
    isotopeMap_.clear();
    isotopeMap_.insert(isotopes_.begin(), isotopes_.end());
    isotopeMapBuilt_ = true;
  }
  return isotopeMap_;
}

// Reads the tokens in place. The expansion writes each stretch of text
// between brackets out as it stands, so as long as every such stretch
// starts a token and ends one, the tokens of the expansion are these
// tokens repeated: a stretch that starts with anything else ("C(l)",
// "(H)2e") could join its neighbour and is left to the expansion.
//
// Plain symbols outside groups count straight into elementCounts_. Inside
// a group they wait in atoms_ until the outermost group closes, as labels
// wait until the end (the plain symbols come first in the isotope counts).
// A group's atoms are multiplied when it closes. A count of 1 changes
// nothing and a count of 0 drops them, so atoms are multiplied only by
// counts of 2 and more, and each such group at least doubles the expanded
// length under the cap: no atoms are multiplied more than about 20 times.
//
// The lengths are those the expansion reaches, step by step: each ")"
// closes the last "(" still open, and the group's length times its count
// joins the enclosing text, as ExpandGroups does with the text itself.
bool Molecule::ReadByCounting(std::string_view text) {
  const std::size_t n = text.size();
  if (n > kMaxExpandedFormulaLength) {
    return false;
  }
  if (elementCounts_.size() != static_cast<std::size_t>(elements_.Count())) {
    elementCounts_.assign(static_cast<std::size_t>(elements_.Count()), 0);
  }
  uint32_t* const counts = elementCounts_.data();
  // Kept in registers until the end: every store to counts could otherwise
  // be a store to present_.
  uint64_t low = 0;
  uint64_t high = 0;
  const auto count = [&](int element, uint64_t atoms) {
    counts[element] += static_cast<uint32_t>(atoms);
    const uint64_t bit = uint64_t{1} << (element & 63);
    low |= element < 64 ? bit : 0;
    high |= element < 64 ? 0 : bit;
  };
  // The atoms counted. Each count is at most 2^31 and there is at most one
  // per character, so the sum cannot wrap; once it passes kMaxCount the
  // counts may have wrapped, and the formula is left to the expansion,
  // which clears them.
  uint64_t total = 0;
  // Used up to `read`; grown as tokens wait, never shrunk here.
  Atoms* atoms = atoms_.data();
  std::size_t read = 0;
  // Where the atoms of the innermost open group start in atoms_.
  std::size_t groupStart = 0;
  openGroups_.clear();
  std::size_t depth = 0;
  // The expanded length of the innermost open text, and of all open texts.
  uint64_t current = 0;
  uint64_t held = 0;
  // Where the text since the last bracket (and its count) starts.
  std::size_t stretch = 0;
  std::size_t k = 0;
  while (k < n) {
    const char c = text[k];
    int element = -1;
    int isotope = -1;
    switch (kCharClass[static_cast<unsigned char>(c)]) {
      case kUpper: {
        char second = 0;
        if (++k < n && IsLower(text[k])) {
          second = text[k++];
        }
        element = elements_.FindElement(c, second);
        if (element < 0) {
          return false;
        }
        break;
      }
      case kLabel:
        if (!ReadLabel(elements_, text, k, element, isotope)) {
          return false;
        }
        break;
      case kOpen:
        current += k - stretch;
        held += k - stretch;
        openGroups_.push_back({read, current});
        groupStart = read;
        ++depth;
        current = 0;
        stretch = ++k;
        continue;
      case kClose: {
        if (depth == 0) {
          return false;
        }
        current += k - stretch;
        held += k - stretch;
        const std::size_t end = DigitsEnd(text, k + 1);
        uint64_t times = 0;
        if (!ReadCount(text, k + 1, end, times)) {
          return false;
        }
        held -= current;
        const uint64_t grown = times * current;
        if (grown + held + (n - end) > kMaxExpandedFormulaLength) {
          return false;
        }
        const OpenGroup group = openGroups_.back();
        openGroups_.pop_back();
        --depth;
        groupStart = depth == 0 ? 0 : openGroups_.back().firstAtoms;
        current = group.outerLength + grown;
        held += grown;
        if (times == 0) {
          read = group.firstAtoms;
        } else if (times > 1) {
          // Counts are at most 2^31, so the product cannot wrap; past the
          // ceiling a count only says "too many".
          for (std::size_t a = group.firstAtoms; a < read; ++a) {
            atoms[a].count = static_cast<uint32_t>(std::min(atoms[a].count * times, kCountCeiling));
          }
        }
        if (depth == 0) {
          std::size_t kept = group.firstAtoms;
          for (std::size_t a = group.firstAtoms; a < read; ++a) {
            if (atoms[a].isotope < 0) {
              count(atoms[a].element, atoms[a].count);
              total += atoms[a].count;
            } else {
              atoms[kept++] = atoms[a];
            }
          }
          read = kept;
        }
        stretch = k = end;
        continue;
      }
      default:
        return false;
    }
    uint64_t atomsHere = 0;
    const std::size_t digits = k;
    for (; k < n && IsDigit(text[k]); ++k) {
      atomsHere = atomsHere * 10 + static_cast<uint64_t>(text[k] - '0');
      if (atomsHere > kMaxCount) {
        return false;
      }
    }
    if (k == digits) {
      atomsHere = 1;
    }
    // What follows must start a token or a group, or the tokens could run
    // into each other once expanded: the next round refuses anything else.
    if (depth == 0 && isotope < 0) {
      count(element, atomsHere);
      total += atomsHere;
    } else if (read > groupStart && atoms[read - 1].element == element && atoms[read - 1].isotope == isotope) {
      // The same atoms again in the same group ("(CH2CH2)n", "(HHHH)")
      // take no more memory.
      atoms[read - 1].count = static_cast<uint32_t>(std::min(atoms[read - 1].count + atomsHere, kCountCeiling));
    } else {
      if (read == atoms_.size()) {
        // The innermost group's atoms all share its count and those around
        // it, so atoms of one kind there become one entry; the memory grows
        // only when that does not free half of it.
        read = groupStart + MergeAtoms(atoms + groupStart, read - groupStart);
        if (atoms_.empty() || 2 * read > atoms_.size()) {
          atoms_.resize(std::max<std::size_t>(64, 2 * atoms_.size()));
          atoms = atoms_.data();
        }
      }
      atoms[read++] = {static_cast<int16_t>(element), static_cast<int16_t>(isotope), static_cast<uint32_t>(atomsHere)};
    }
  }
  current += n - stretch;
  if (depth != 0 || current == 0) {
    return false;
  }
  // Only labels are left.
  for (std::size_t a = 0; a < read; ++a) {
    total += atoms[a].count;
  }
  if (total > kMaxCount) {
    return false;
  }
  // As the expansion's tokens would fill them: an entry for every symbol
  // read, even at count 0. Labels in a group of count 0 are not in the
  // expansion, so only the labels read here make it name isotopes.
  present_[0] = low;
  present_[1] = high;
  namesIsotopes_ = read != 0;
  if (namesIsotopes_) {
    ForEachPresentElement([&](int e) { AddIsotopeAtoms({e, elements_[e].principalIsotope}, counts[e]); });
    for (std::size_t a = 0; a < read; ++a) {
      const Atoms& at = atoms[a];
      counts[at.element] += static_cast<uint32_t>(at.count);
      present_[at.element >> 6] |= uint64_t{1} << (at.element & 63);
      AddIsotopeAtoms({at.element, at.isotope}, static_cast<uint32_t>(at.count));
    }
  }
  totalAtoms_ = static_cast<int32_t>(total);
  return true;
}

bool Molecule::Expand(std::string_view text) const {
  // Most formulas have no groups: their text needs only its counts.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '(' || c == ')' || c == '{' || c == '}'; })) {
    if (text.size() > kMaxExpandedFormulaLength) {
      return false;
    }
    InsertImplicitCounts(text);
    return !expandedFormula_.empty();
  }
  workText_.assign(text);
  std::replace(workText_.begin(), workText_.end(), '{', '(');
  std::replace(workText_.begin(), workText_.end(), '}', ')');
  if (std::count(workText_.begin(), workText_.end(), '(') != std::count(workText_.begin(), workText_.end(), ')')) {
    return false;
  }
  if (!ExpandGroups()) {
    return false;
  }
  InsertImplicitCounts(workText_);
  return !expandedFormula_.empty();
}

// Expands the innermost group that closes first, again and again: each ")"
// closes the last "(" still open before it, and the group, with the count
// after its ")", becomes its text repeated count times.
bool Molecule::ExpandGroups() const {
  const std::string_view in = workText_;
  if (in.size() > kMaxExpandedFormulaLength) {
    return false;
  }
  // open[0] is the text outside every group; each "(" still open adds one.
  std::vector<std::string> open(1);
  std::size_t held = 0;
  std::size_t k = 0;
  while (k < in.size()) {
    const char c = in[k++];
    if (c == '(') {
      open.emplace_back();
    } else if (c != ')') {
      open.back().push_back(c);
      ++held;
    } else {
      // A ")" with no "(" before it can never be expanded.
      if (open.size() == 1) {
        return false;
      }
      const std::size_t end = DigitsEnd(in, k);
      uint64_t count = 0;
      if (!ReadCount(in, k, end, count)) {
        return false;
      }
      std::string group = std::move(open.back());
      open.pop_back();
      held -= group.size();
      // Checked before the text is made: the text at this step is what is
      // held, the repeated group and what is still to read.
      const uint64_t grown = count * group.size();
      if (grown + held + (in.size() - end) > kMaxExpandedFormulaLength) {
        return false;
      }
      std::string& outer = open.back();
      outer.reserve(outer.size() + grown);
      // An empty group adds nothing, however large its count.
      for (uint64_t n = 0; !group.empty() && n < count; ++n) {
        outer += group;
      }
      held += grown;
      k = end;
    }
  }
  if (open.size() != 1) {
    return false;
  }
  workText_ = std::move(open.front());
  return true;
}

// Writes out the count 1 wherever a symbol has none: before every capital
// and "[" that does not follow a digit (or starts the text), and at the end.
// The mass number inside "[13C]" keeps its symbol from receiving one.
void Molecule::InsertImplicitCounts(std::string_view text) const {
  std::string& out = expandedFormula_;
  out.resize(2 * text.size() + 1);
  char* const begin = out.data();
  char* end = begin;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if ((IsUpper(c) || c == '[') && k > 0 && !IsDigit(text[k - 1])) {
      *end++ = '1';
    }
    *end++ = c;
  }
  if (end != begin && !IsDigit(end[-1])) {
    *end++ = '1';
  }
  out.resize(static_cast<std::size_t>(end - begin));
}

bool Molecule::ReadTokens() {
  const std::string_view text = expandedFormula_;
  const auto unrecognized = [this] {
    errorText_ = expandedFormula_ + kUnrecognizedSymbolSuffix;
    return false;
  };
  std::ptrdiff_t opened = 0;
  std::ptrdiff_t closed = 0;
  for (const char c : text) {
    opened += c == '[';
    closed += c == ']';
  }
  if (opened != closed) {
    return unrecognized();
  }
  elementCounts_.assign(static_cast<std::size_t>(elements_.Count()), 0);
  isotopes_.clear();
  namesIsotopes_ = opened != 0;
  uint64_t atoms = 0;
  std::size_t k = 0;
  while (k < text.size()) {
    if (!IsUpper(text[k]) && text[k] != '[') {
      return unrecognized();
    }
    // The symbol runs to the first digit outside "[...]".
    std::size_t symbolEnd = k;
    bool inBrackets = false;
    for (; symbolEnd < text.size(); ++symbolEnd) {
      const char c = text[symbolEnd];
      if (c == '[' || c == ']') {
        inBrackets = c == '[';
      } else if (IsDigit(c) && !inBrackets) {
        break;
      }
    }
    const std::size_t start = k;
    const std::string_view symbol = text.substr(start, symbolEnd - start);
    const std::size_t countEnd = DigitsEnd(text, symbolEnd);
    k = countEnd;
    int element = -1;
    int isotope = -1;
    if (symbol.front() == '[') {
      elements_.FindIsotope(symbol, element, isotope);
    } else if ((element = elements_.FindElement(symbol)) >= 0) {
      isotope = elements_[element].principalIsotope;
    }
    if (element < 0 || countEnd == symbolEnd) {
      errorText_ = std::string(symbol) + kUnrecognizedSymbolSuffix;
      return false;
    }
    uint64_t count = 0;
    // Every count is below 2^31 and so is the sum of all counts, so no
    // element's or isotope's count can wrap.
    if (!ReadCount(text, symbolEnd, countEnd, count) || (atoms += count) > kMaxCount) {
      errorText_ = std::string(text.substr(start, countEnd - start)) + " holds more atoms than a count can take.";
      return false;
    }
    elementCounts_[static_cast<std::size_t>(element)] += static_cast<uint32_t>(count);
    present_[element / 64] |= uint64_t{1} << (element % 64);
    if (namesIsotopes_) {
      AddIsotopeAtoms({element, isotope}, static_cast<uint32_t>(count));
    }
  }
  totalAtoms_ = static_cast<int32_t>(atoms);
  return true;
}

template <typename Fn>
void Molecule::ForEachPresentElement(Fn fn) const {
  for (int word = 0; word < 2; ++word) {
    for (uint64_t bits = present_[word]; bits != 0; bits &= bits - 1) {
      fn(word * 64 + std::countr_zero(bits));
    }
  }
}

const std::string& Molecule::SumFormula() const {
  if (parsedOk_ && !sumFormulaBuilt_) {
    BuildSumFormula();
    sumFormulaBuilt_ = true;
  }
  return sumFormula_;
}

namespace {

// A token of the sum formula: a symbol (at most "[258Fm]") and a count of
// at most ten digits.
struct SumToken {
  char text[24];
  uint8_t size;
  std::string_view View() const { return {text, size}; }
};

}  // namespace

void Molecule::BuildSumFormula() const {
  std::vector<SumToken> tokens;
  const auto add = [&](int element, int isotope, uint32_t count) {
    if (count == 0) {
      return;
    }
    const ElementRecord& r = elements_[element];
    SumToken t;
    std::size_t size = 0;
    const auto put = [&](std::string_view part) {
      part.copy(t.text + size, part.size());
      size += part.size();
    };
    if (isotope == r.principalIsotope) {
      put(r.symbol);
    } else {
      put(elements_.IsotopeSymbol(element, isotope));
    }
    if (count > 1) {
      size = static_cast<std::size_t>(std::to_chars(t.text + size, t.text + sizeof(t.text), count).ptr - t.text);
    }
    t.size = static_cast<uint8_t>(size);
    tokens.push_back(t);
  };
  if (!isotopes_.empty()) {
    tokens.reserve(isotopes_.size());
    for (const auto& [key, count] : isotopes_) {
      add(key.first, key.second, count);
    }
  } else {
    tokens.reserve(16);
    ForEachPresentElement(
        [&](int e) { add(e, elements_[e].principalIsotope, elementCounts_[static_cast<std::size_t>(e)]); });
  }
  std::sort(tokens.begin(), tokens.end(), [](const SumToken& a, const SumToken& b) { return a.View() < b.View(); });
  sumFormula_.clear();
  for (const SumToken& t : tokens) {
    sumFormula_.append(t.View());
  }
  sumFormula_.append(static_cast<std::size_t>(std::llabs(charge_)), charge_ > 0 ? '+' : '-');
}

double Molecule::ComputeMass() const {
  if (elementCounts_.size() != static_cast<std::size_t>(elements_.Count())) {
    return -1.0;
  }
  double sum = 0.0;
  if (!isotopes_.empty()) {
    for (const auto& [key, count] : isotopes_) {
      sum += count * elements_.IsotopeMass(key.first, key.second);
    }
  } else {
    // In element order; absent elements would add 0.0, which leaves the
    // sum as it is.
    ForEachPresentElement(
        [&](int e) { sum += elementCounts_[static_cast<std::size_t>(e)] * elements_.PrincipalMass(e); });
  }
  double mass = sum - charge_ * kElectronMass;
  if (charge_ != 0) {
    mass /= std::abs(charge_);
  }
  return mass;
}

void Molecule::ComputeIsotopePattern(double limit, uint8_t mode) {
  patternMasses_.clear();
  patternAbundances_.clear();
  patternValid_ = false;
  IsotopePatternCalculator calculator(elementCounts_, charge_);
  const IsotopeList pattern =
      mode == kExactPattern ? calculator.GetExactIsotopePattern(limit) : calculator.GetIsotopePattern(limit);
  ++patternsComputed;
  for (const PatternPeak& p : pattern) {
    patternMasses_.push_back(p.mass);
    patternAbundances_.push_back(p.abundance);
  }
  patternValid_ = !pattern.empty();
  patternLimit_ = limit;
  patternMode_ = mode;
}

uint64_t Molecule::PatternsComputed() { return patternsComputed.load(); }

}  // namespace sorvik::tools
