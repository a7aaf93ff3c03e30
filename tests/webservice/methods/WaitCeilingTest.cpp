// No waiting call of the web API waits longer than 10 s, whatever time-out
// it asks for: an endless one, the largest one, and a huge wait for data.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ServiceFixture.h"

namespace sorvik::test {
namespace {

using WaitCeiling = IdleRecorderFixture;

TEST_F(WaitCeiling, LongTimeOutsAreCutToTenSeconds) {
  ASSERT_NE(Call("QxStartAcquisition").find("\"result\":4"), std::string::npos);
  const std::vector<std::string> queries = {ApiQuery("QxWaitForEndOfAcquisition", {"-1"}),
                                            ApiQuery("QxWaitForEndOfAcquisition", {"2147483647"}),
                                            ApiQuery("QxWaitForNewData", {"100000000", "true"})};
  const Clock::time_point start = Clock::now();
  std::vector<std::future<std::string>> waits;
  for (const std::string& query : queries) waits.push_back(CallInBackground(query));
  for (size_t i = 0; i < waits.size(); ++i) {
    ASSERT_EQ(waits[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << queries[i];
    const std::string body = waits[i].get();
    EXPECT_NE(body.find("\"result\":8,"), std::string::npos) << body;
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace sorvik::test
