#include "Molecule.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "IsotopePatternCalculator.h"

namespace sorvik::tools {
namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<int32_t>::max();

std::atomic<uint64_t> patternsComputed{0};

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

Molecule::Molecule(std::string formula) : formula_(std::move(formula)) { Parse(); }

void Molecule::Parse() {
  std::string text = formula_;
  int64_t charge = 0;
  while (!text.empty() && (text.back() == '+' || text.back() == '-')) {
    charge += text.back() == '+' ? 1 : -1;
    text.pop_back();
  }
  if (std::llabs(charge) > static_cast<int64_t>(kMaxCount)) {
    errorText_ = kExpansionErrorText;
    return;
  }
  charge_ = static_cast<int32_t>(charge);
  workText_ = std::move(text);
  if (!Expand()) {
    expandedFormula_.clear();
    errorText_ = kExpansionErrorText;
    return;
  }
  if (!ReadTokens()) {
    return;
  }
  BuildSumFormula();
  parsedOk_ = true;
}

bool Molecule::Expand() {
  std::replace(workText_.begin(), workText_.end(), '{', '(');
  std::replace(workText_.begin(), workText_.end(), '}', ')');
  if (std::count(workText_.begin(), workText_.end(), '(') != std::count(workText_.begin(), workText_.end(), ')')) {
    return false;
  }
  if (!ExpandGroups()) {
    return false;
  }
  InsertImplicitCounts();
  expandedFormula_ = workText_;
  return !expandedFormula_.empty();
}

// Expands the innermost group that closes first, again and again: each ")"
// closes the last "(" still open before it, and the group, with the count
// after its ")", becomes its text repeated count times.
bool Molecule::ExpandGroups() {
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
void Molecule::InsertImplicitCounts() {
  std::string out;
  out.reserve(2 * workText_.size() + 1);
  for (std::size_t k = 0; k < workText_.size(); ++k) {
    const char c = workText_[k];
    if ((IsUpper(c) || c == '[') && k > 0 && !IsDigit(workText_[k - 1])) {
      out += '1';
    }
    out += c;
  }
  if (!out.empty() && !IsDigit(out.back())) {
    out += '1';
  }
  workText_ = std::move(out);
}

bool Molecule::ReadTokens() {
  const std::string_view text = expandedFormula_;
  const std::string wholeUnrecognized = expandedFormula_ + kUnrecognizedSymbolSuffix;
  if (std::count(text.begin(), text.end(), '[') != std::count(text.begin(), text.end(), ']')) {
    errorText_ = wholeUnrecognized;
    return false;
  }
  elementCounts_.assign(static_cast<std::size_t>(elements_.Count()), 0);
  isotopeCounts_.clear();
  namesIsotopes_ = text.find('[') != std::string_view::npos;
  uint64_t atoms = 0;
  std::size_t k = 0;
  while (k < text.size()) {
    if (!IsUpper(text[k]) && text[k] != '[') {
      errorText_ = wholeUnrecognized;
      return false;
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
    if (namesIsotopes_) {
      isotopeCounts_[{element, isotope}] += static_cast<uint32_t>(count);
    }
  }
  return true;
}

void Molecule::BuildSumFormula() {
  std::vector<std::string> tokens;
  int64_t atoms = 0;
  const auto add = [&](int element, int isotope, uint32_t count) {
    if (count == 0) {
      return;
    }
    const ElementRecord& r = elements_[element];
    std::string token = isotope == r.principalIsotope ? r.symbol : elements_.IsotopeSymbol(element, isotope);
    if (count > 1) {
      token += std::to_string(count);
    }
    tokens.push_back(std::move(token));
    atoms += count;
  };
  if (!isotopeCounts_.empty()) {
    for (const auto& [key, count] : isotopeCounts_) {
      add(key.first, key.second, count);
    }
  } else {
    for (int e = 0; e < elements_.Count(); ++e) {
      add(e, elements_[e].principalIsotope, elementCounts_[static_cast<std::size_t>(e)]);
    }
  }
  std::sort(tokens.begin(), tokens.end());
  sumFormula_.clear();
  for (const std::string& t : tokens) {
    sumFormula_ += t;
  }
  sumFormula_.append(static_cast<std::size_t>(std::llabs(charge_)), charge_ > 0 ? '+' : '-');
  totalAtoms_ = static_cast<int32_t>(atoms);
}

double Molecule::GetMass() const {
  if (!parsedOk_ || elementCounts_.size() != static_cast<std::size_t>(elements_.Count())) {
    return -1.0;
  }
  double sum = 0.0;
  if (!isotopeCounts_.empty()) {
    for (const auto& [key, count] : isotopeCounts_) {
      sum += count * elements_[key.first].isotopeMass[static_cast<std::size_t>(key.second)];
    }
  } else {
    for (int e = 0; e < elements_.Count(); ++e) {
      const ElementRecord& r = elements_[e];
      sum += elementCounts_[static_cast<std::size_t>(e)] * r.isotopeMass[r.principalIsotope];
    }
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
