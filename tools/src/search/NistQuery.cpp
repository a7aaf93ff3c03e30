/*
 * Builds the query spectrum of a library search from a caller's stick arrays and turns it into the
 * MSP text that the search program imports. QueryFromSticks copies the sticks into a NistQuery
 * under a fixed name. MspText then writes the header lines and the peak list from that value, so
 * the two are used in that order.
 */
#include "search/NistQuery.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace sorvik::tools {
namespace {

constexpr char kLineEnd[] = "\r\n";
// The search program's import breaks long peak lists into lines of 20.
constexpr int kPeaksPerLine = 20;

}  // namespace

NistQuery QueryFromSticks(int nbrSticks, const double* mass, const double* intensity) {
  NistQuery query;
  query.numPeaks = nbrSticks;
  query.masses.assign(mass, mass + nbrSticks);
  query.intensities.assign(intensity, intensity + nbrSticks);
  query.name = "QxToolDllQuery";
  return query;
}

std::string MspText(const NistQuery& query) {
  std::ostringstream out;
  // The classic locale keeps '.' as the decimal point and adds no digit grouping, whatever the
  // process's global locale is.
  out.imbue(std::locale::classic());
  out << "NAME: " << query.name << kLineEnd;
  if (!query.comment.empty()) out << "COMMENT: " << query.comment << kLineEnd;
  if (!query.formula.empty()) out << "FORMULA: " << query.formula << kLineEnd;
  if (query.mw != 0.0) out << "MW: " << query.mw << kLineEnd;
  if (!query.cas.empty()) out << "CAS: " << query.cas << kLineEnd;
  for (const std::string& synonym : query.synonyms) out << "SYNONYM: " << synonym << kLineEnd;
  out << "Num Peaks: " << query.numPeaks << kLineEnd;
  // The peak count is the smallest of numPeaks (a negative value counts as 0) and the two array
  // sizes. For example, numPeaks 5 with 3 masses writes 3 peaks, while the "Num Peaks" line still
  // shows 5.
  const size_t count =
      std::min({static_cast<size_t>(std::max(query.numPeaks, 0)), query.masses.size(), query.intensities.size()});
  for (size_t k = 0; k < count; ++k) {
    out << query.masses[k] << ' ' << query.intensities[k] << "; ";
    // Breaks come after k = 0, 20, 40. Three peaks give "10 100; \r\n11 50; 12 25; " and then the
    // closing CR LF.
    if (k % kPeaksPerLine == 0) out << kLineEnd;
  }
  out << kLineEnd;
  return out.str();
}

}  // namespace sorvik::tools
