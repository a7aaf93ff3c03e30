// The method table: every method present carries exactly the parameters of
// the published API (names, order, types, display names), and every method
// of the published API is present.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PublishedSurface.h"
#include "api/MethodTable.h"

namespace sorvik::ws {
namespace {

using test::PublishedApi;

TEST(MethodTable, PublishedApiHasItsSeventyFiveMethods) { EXPECT_EQ(PublishedApi().size(), 75u); }

TEST(MethodTable, EveryMethodPresentHasItsPublishedParameters) {
  BuildMethodTable();
  for (const auto& [name, entry] : ApiMethods()) {
    const auto published = PublishedApi().find(name);
    ASSERT_NE(published, PublishedApi().end()) << name << " is not a method of the API";
    std::vector<std::string> params;
    for (const ParamSpec& spec : entry.params)
      params.push_back(std::string(ParamTypeWord(spec.type)) + " " + spec.name);
    EXPECT_EQ(params, published->second) << name;
    EXPECT_NE(entry.action, nullptr) << name;
  }
}

TEST(MethodTable, EveryPublishedMethodIsPresent) {
  for (const auto& [name, params] : PublishedApi()) EXPECT_EQ(ApiMethods().count(name), 1u) << name;
  EXPECT_EQ(ApiMethods().size(), PublishedApi().size());
}

}  // namespace
}  // namespace sorvik::ws
