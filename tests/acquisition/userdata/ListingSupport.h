// Listings of registered sources and of element descriptions as callers
// make them, in this process and in a helper process, for the tests of
// listings that meet a late, paused or restarted recorder.
#ifndef SORVIK_TESTS_ACQUISITION_USERDATA_LISTING_SUPPORT_H_
#define SORVIK_TESTS_ACQUISITION_USERDATA_LISTING_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StandInProcess.h"

namespace sorvik::test {

inline constexpr const char* kSourcesQuery = "SORVIKQueryRegDataSources";
inline constexpr const char* kDescQuery = "SORVIKQueryRegDataDescription";
// The source whose descriptions are listed.
inline constexpr const char* kDescribed = "Late/Seven";

// One listing's answer as text: the status, then the entries.
struct Listing {
  int32_t status = -1;
  std::vector<std::string> entries;

  bool Failed() const;
  std::string Text() const;
};

// Which length a caller passes: kBySize asks for the count first (null
// arrays), then passes arrays of that length; any other value is passed at
// once with arrays of that length.
inline constexpr int32_t kBySize = -1;

Listing ListSources(int32_t length);
// The descriptions of kDescribed.
Listing ListDescriptions(int32_t count);

// One kind of listing: its request event, its call here, its command in
// the helper process.
struct ListingKind {
  const char* label;
  const char* event;
  Listing (*list)(int32_t length);
  const char* childCommand;
};
inline void PrintTo(const ListingKind& k, std::ostream* os) { *os << k.label; }
inline const ListingKind kSourcesListing{"sources", kSourcesQuery, ListSources, "sources"};
inline const ListingKind kDescriptionsListing{"descriptions", kDescQuery, ListDescriptions, "descriptions"};

// Three sources of 7, 3 and 5 elements (kDescribed the first), whose
// descriptions only the recorder gives (no source mutex), registered with
// an API time-out a starved machine meets. A gtest failure when the
// recorder does not take them.
void RegisterThreeSources(StandInProcess& standIn);
// What the three sources list as, in order: the sources sorted, or the
// descriptions of kDescribed.
std::vector<std::string> ThreeSourcesTruth(const ListingKind& kind);

// The helper process of this test program (a second client of the
// recorder); null when it did not start.
std::unique_ptr<ChildProcess> StartListingChild();
// The helper's listing ("<status>|<entry>|..."), made with the API time-out
// `timeoutMs` and `length`; "<no answer>" when none came.
std::string ListInChild(ChildProcess& child, const ListingKind& kind, int32_t timeoutMs, int32_t length);
// The status of a request of another kind that needs the RC mutex, made by
// the helper with the API time-out `timeoutMs`.
std::string OtherRequestInChild(ChildProcess& child, int32_t timeoutMs);
// Ends the helper; its exit code.
std::optional<int> EndListingChild(ChildProcess& child);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_USERDATA_LISTING_SUPPORT_H_
