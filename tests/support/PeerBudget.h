// The budget of tests whose peers must answer but that are not about
// time-outs.
#ifndef SORVIK_TESTS_PEER_BUDGET_H_
#define SORVIK_TESTS_PEER_BUDGET_H_

#include <cstdint>
#include <string>

namespace sorvik::test {

// The API time-out (ms) of those tests: a stand-in that a loaded machine
// leaves unscheduled for seconds still answers within it. Fixtures set it
// once; a test about a time-out sets its own short one and forces it with a
// stand-in knob (an answer held, late or never given).
inline constexpr int32_t kPeerBudgetMs = 30000;

// The environment entry that gives a SorvikWS process that budget.
inline std::string ServicePeerBudget() { return "SORVIKWS_TEST_API_TIMEOUT_MS=" + std::to_string(kPeerBudgetMs); }

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_PEER_BUDGET_H_
