// The check of the leak tests: whatever fails on the way, the diagnostics
// never show the login password or a session id the device issued.
#ifndef SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_LEAK_CHECK_H_
#define SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_LEAK_CHECK_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vmu2OStandIn.h"

namespace sorvik::powersupply {

// Runs `body` (device, capture) against the stand-in with every diagnostic captured, then
// checks the captured lines against the password and every issued id.
template <typename Body>
inline void ExpectNoSecretInLines(Body body) {
  Vmu2OStandIn device;
  ASSERT_TRUE(device.ready());
  test::DebugCapture capture;
  body(device, capture);
  const std::vector<std::string> ids = device.SessionIds();
  ASSERT_FALSE(ids.empty());
  const std::vector<std::string> lines = capture.Lines();
  // The failures were logged, with the URLs they failed on.
  ASSERT_GT(capture.CountContaining("QxHTTP: curl_easy_perform failed for: http://127.0.0.1:"), 0);
  ASSERT_GT(capture.CountContaining(" response: "), 0);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kTestPassword), std::string::npos) << line;
    for (const std::string& id : ids) EXPECT_EQ(line.find(id), std::string::npos) << line;
  }
}

}  // namespace sorvik::powersupply

#endif  // SORVIK_TESTS_POWERSUPPLY_VMU2O_VMU2O_LEAK_CHECK_H_
