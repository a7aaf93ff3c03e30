// The whole published surface against what was built: the dynamic symbol
// tables of both libraries (nm -D --defined-only), and the methods of a
// running SorvikWS as its usage page lists them and as its dispatcher
// counts their parameters. A missing, extra or misspelt name fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "HttpClient.h"
#include "PublishedSurface.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

namespace sorvik::test {
namespace {

using Names = std::set<std::string>;

// Every defined dynamic symbol of the library, as nm lists it.
Names DynamicSymbols(const std::string& library) {
  const RunResult r = RunProgram(FindProgram("nm"), {"-D", "--defined-only", library});
  EXPECT_EQ(r.exitCode, 0) << library << "\n" << r.output;
  Names names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name) {
      EXPECT_EQ(type, "T") << name << " is no function";
      names.insert(name);
    }
  }
  return names;
}

std::string Listed(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text.empty() ? " none" : text;
}

void ExpectSameNames(const Names& built, const Names& published, const std::string& what) {
  Names missing, extra;
  std::set_difference(published.begin(), published.end(), built.begin(), built.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(built.begin(), built.end(), published.begin(), published.end(),
                      std::inserter(extra, extra.end()));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << what << "\n  missing:" << Listed(missing) << "\n  not published:" << Listed(extra);
}

TEST(Surface, PublishedListsHaveTheirSizes) {
  EXPECT_EQ(PublishedAcquisitionExports().size(), 93u);
  EXPECT_EQ(PublishedPowerSupplyExports().size(), 29u);
  EXPECT_EQ(PublishedToolExports().size(), 45u);
  EXPECT_EQ(PublishedApi().size(), 75u);
}

TEST(Surface, LibrariesExportExactlyThePublishedNames) {
  ASSERT_FALSE(FindProgram("nm").empty()) << "nm (binutils) is needed";
  Names sorvikDll(PublishedAcquisitionExports().begin(), PublishedAcquisitionExports().end());
  sorvikDll.insert(PublishedPowerSupplyExports().begin(), PublishedPowerSupplyExports().end());
  ASSERT_EQ(sorvikDll.size(), 122u);
  const Names tools(PublishedToolExports().begin(), PublishedToolExports().end());

  ExpectSameNames(DynamicSymbols(std::string(SORVIK_LIB_DIR) + "/libSorvikDll.so"), sorvikDll, "libSorvikDll.so");
  ExpectSameNames(DynamicSymbols(std::string(SORVIK_LIB_DIR) + "/libQxToolDll.so"), tools, "libQxToolDll.so");
}

// The text between `open` and `close` where `*pos` stands, holding no tag
// start; `*pos` moves past `close`. nullopt when the page goes on otherwise.
std::optional<std::string> Take(const std::string& page, size_t* pos, std::string_view open, std::string_view close) {
  if (page.compare(*pos, open.size(), open) != 0) return std::nullopt;
  const size_t from = *pos + open.size();
  const size_t end = page.find(close, from);
  if (end == std::string::npos) return std::nullopt;
  *pos = end + close.size();
  return page.substr(from, end - from);
}

// The method rows of the usage page: name -> "<type word> <display name>"
// per parameter, a cell being "<display name> <i>(<type word>)</i>".
std::map<std::string, std::vector<std::string>> UsageMethods(const std::string& page) {
  constexpr std::string_view kRow = "<tr><td><tt>";
  std::map<std::string, std::vector<std::string>> methods;
  for (size_t at = page.find(kRow); at != std::string::npos; at = page.find(kRow, at + 1)) {
    size_t pos = at;
    const auto name = Take(page, &pos, kRow, "</tt></td>");
    if (!name || name->find('<') != std::string::npos) continue;
    std::vector<std::string> params;
    bool wellFormed = true;
    while (const auto cell = Take(page, &pos, "<td><tt>", "</tt></td>")) {
      const size_t mark = cell->find(" <i>(");
      if (mark == std::string::npos || cell->size() < mark + 9 || cell->compare(cell->size() - 5, 5, ")</i>") != 0) {
        wellFormed = false;
        break;
      }
      const std::string word = cell->substr(mark + 5, cell->size() - 5 - (mark + 5));
      params.push_back(word + " " + cell->substr(0, mark));
    }
    if (wellFormed && page.compare(pos, 5, "</tr>") == 0) methods[*name] = params;
  }
  return methods;
}

TEST(Surface, RunningServiceListsAndDispatchesThePublishedMethods) {
  const std::string folder = EnterTestFolder();
  ASSERT_FALSE(folder.empty());
  ServiceProcess service({"-p0", "-d" + folder, "-u" + folder + "/upload"});
  ASSERT_TRUE(service.WaitUntilRunning()) << service.Output();

  const auto usage = HttpGet(service.Url("/Sorvik"));
  ASSERT_TRUE(usage.has_value());
  ASSERT_EQ(usage->status, 200);
  const auto listed = UsageMethods(usage->body);
  for (const auto& [name, params] : PublishedApi()) {
    const auto row = listed.find(name);
    if (row == listed.end()) {
      ADD_FAILURE() << name << " is not on the usage page";
      continue;
    }
    EXPECT_EQ(row->second, params) << name;
  }
  for (const auto& [name, params] : listed) {
    EXPECT_EQ(PublishedApi().count(name), 1u) << name << " is on the usage page but not published";
  }

  // One parameter too many: the dispatcher answers with the count its own
  // table holds, before any action runs.
  for (const auto& [name, params] : PublishedApi()) {
    std::string query = "/Sorvik?method=" + name;
    for (size_t i = 1; i <= params.size() + 1; ++i) query += "&p" + std::to_string(i) + "=0";
    const auto reply = HttpGet(service.Url(query));
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(reply->body, "{\"method\":\"" + name +
                               "\",\"error\":\"mismatch in number of parameters for Sorvik method " + name +
                               " (expected: " + std::to_string(params.size()) +
                               " parameters, got: " + std::to_string(params.size() + 1) + " parameters)\"}");
  }
}

}  // namespace
}  // namespace sorvik::test
