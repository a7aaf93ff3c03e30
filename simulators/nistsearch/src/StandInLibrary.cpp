/*
 * Scores a query spectrum against a fixed built-in table and formats the results. SearchLibrary
 * runs Match on each entry and keeps the hits with a positive match factor. It sorts them best
 * first and shares the probability among them. Match computes both factors with Score, which
 * divides by the product of the two Norm values, and HitLine renders one hit as a result line.
 */
#include "StandInLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sorvik::sim::nist {
namespace {

// A library row; its spectrum maps nominal mass to intensity, with 999 as the tallest peak in each
// entry.
struct Entry {
  const char* name;
  const char* formula;
  const char* cas;
  int mw;
  int id;
  Spectrum spectrum;
};

// Made-up electron-impact-like spectra: enough to rank a few small
// molecules apart, not reference data.
const std::vector<Entry>& Library() {
  // Built once at first use and kept for the rest of the process.
  static const std::vector<Entry> entries = {
      {"Acetone", "C3H6O", "67-64-1", 58, 1234, {{15, 20}, {42, 70}, {43, 999}, {58, 270}}},
      {"Butane", "C4H10", "106-97-8", 58, 606, {{27, 380}, {29, 430}, {41, 280}, {43, 999}, {58, 120}}},
      {"Propanal", "C3H6O", "123-38-6", 58, 505, {{27, 500}, {28, 700}, {29, 999}, {57, 200}, {58, 650}}},
      {"Methanol", "CH4O", "67-56-1", 32, 101, {{15, 60}, {29, 650}, {31, 999}, {32, 700}}},
      {"Ethanol", "C2H6O", "64-17-5", 46, 202, {{27, 240}, {29, 230}, {31, 999}, {45, 510}, {46, 170}}},
      {"Benzene", "C6H6", "71-43-2", 78, 303, {{39, 130}, {50, 160}, {51, 190}, {52, 200}, {77, 220}, {78, 999}}},
      {"Toluene", "C7H8", "108-88-3", 92, 404, {{39, 170}, {65, 120}, {91, 999}, {92, 600}}},
      {"Nitrogen", "N2", "7727-37-9", 28, 707, {{14, 140}, {28, 999}}},
  };
  return entries;
}

double Norm(const Spectrum& s) {
  double sum = 0.0;
  for (const auto& [mass, value] : s) sum += value * value;
  return std::sqrt(sum);
}

// 999 times the cosine of the angle between a and b; 0 when either is empty.
int Score(const Spectrum& a, const Spectrum& b) {
  // Only masses present in both spectra add to the dot product, so identical spectra give 999 and
  // spectra sharing no mass give 0.
  double dot = 0.0;
  for (const auto& [mass, value] : a) {
    const auto it = b.find(mass);
    if (it != b.end()) dot += value * it->second;
  }
  const double norms = Norm(a) * Norm(b);
  return norms > 0.0 ? static_cast<int>(std::lround(999.0 * dot / norms)) : 0;
}

LibraryHit Match(const Entry& entry, const Spectrum& query) {
  // The factors and the probability start at 0; they are filled in below and by SearchLibrary.
  LibraryHit hit{entry.name,
                 entry.formula,
                 0,
                 0,
                 0.0,
                 entry.cas,
                 entry.mw,
                 "mainlib",
                 entry.id,
                 0,
                 static_cast<int>(entry.spectrum.size())};
  // The query cut down to the entry's masses, which the reverse factor scores. For example, query
  // {43: 999, 100: 999} against Acetone gives an mf of about 680 but an rmf of about 962, since
  // the peak at 100 is left out.
  Spectrum within;
  for (const auto& [mass, value] : query) {
    if (entry.spectrum.count(mass) != 0) within[mass] = value;
  }
  hit.peaksMatched = static_cast<int>(within.size());
  hit.mf = Score(query, entry.spectrum);
  hit.rmf = Score(within, entry.spectrum);
  return hit;
}

}  // namespace

std::vector<LibraryHit> SearchLibrary(const Spectrum& query) {
  std::vector<LibraryHit> hits;
  for (const Entry& entry : Library()) {
    LibraryHit hit = Match(entry, query);
    // An entry sharing no mass with the query scores 0 and is left out.
    if (hit.mf > 0) hits.push_back(hit);
  }
  // stable_sort keeps table order among equal match factors.
  std::stable_sort(hits.begin(), hits.end(), [](const LibraryHit& a, const LibraryHit& b) { return a.mf > b.mf; });
  double total = 0.0;
  for (const LibraryHit& hit : hits) total += hit.mf;
  // Shares are rounded to one decimal: match factors 500 and 1000 give a total of 1500 and
  // probabilities 33.3 and 66.7. total is above 0 whenever this loop runs, since every kept factor
  // is positive.
  for (LibraryHit& hit : hits) hit.prob = std::round(1000.0 * hit.mf / total) / 10.0;
  return hits;
}

std::string HitLine(int rank, const LibraryHit& hit) {
  char numbers[160];
  // The numbers are formatted apart, so prob prints with exactly one decimal.
  std::snprintf(numbers, sizeof numbers, "MF: %d; RMF: %d; Prob: %.1f; ", hit.mf, hit.rmf, hit.prob);
  return "Hit " + std::to_string(rank) + "  : <<" + hit.name + ">>; <<" + hit.formula + ">>; " + numbers +
         "CAS:" + hit.cas + "; Mw: " + std::to_string(hit.mw) + "; Lib: <<" + hit.lib +
         ">>; Id: " + std::to_string(hit.id) + ".";
}

}  // namespace sorvik::sim::nist
