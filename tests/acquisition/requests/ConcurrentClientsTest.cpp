// Two client processes issuing requests at the same time: the RC mutex keeps
// each request's mailbox fields whole, so the recorder's log shows whole
// requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RequestTestSupport.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"

namespace sorvik::test {
namespace {

constexpr int kRounds = 25;
constexpr int kSteps = 3;
constexpr const char* kGoEvent = "RequestClientsGo";
// Each client sets its own on reaching half its rounds, then waits for the
// other's: both run in each half whatever the scheduler does, so the log
// always shows them taking turns.
std::string HalfwayEvent(int client) { return "RequestClientsHalfway" + std::to_string(client); }

int32_t StepAt(int client, int round, int step) { return client * 100000 + round * 10 + step; }

// Runs `request` until the RC mutex admits it. A request refused there
// answers QxTimeout without a time-out line and has written nothing: on a
// busy machine the rival can hold the mutex past the 1000 ms wait, which is
// no interleaving.
int32_t OnceAdmitted(const std::function<int32_t()>& request) {
  int32_t status = QxTimeout;
  WaitFor(
      [&] {
        DebugCapture capture;
        status = request();
        return status != QxTimeout || capture.Contains("Timeout in");
      },
      std::chrono::seconds(60));
  return status;
}

// Runs in each client process (started by ClientsNeverInterleave).
TEST(ConcurrentClients, ClientProcess) {
  const char* id = std::getenv("SORVIK_REQUEST_CLIENT");
  if (id == nullptr) GTEST_SKIP() << "helper of ClientsNeverInterleave";
  const int client = std::atoi(id);
  _QxSetTimeout(kPeerBudgetMs);
  ASSERT_TRUE(_QxSorvikRunning());
  auto go = platform::NamedEvent::CreateOrOpen(kGoEvent);
  ASSERT_TRUE(go);
  auto halfway = platform::NamedEvent::CreateOrOpen(HalfwayEvent(client));
  auto otherHalfway = platform::NamedEvent::CreateOrOpen(HalfwayEvent(3 - client));
  ASSERT_TRUE(halfway && otherHalfway);
  ASSERT_EQ(go->Wait(60000), platform::WaitStatus::kSignalled);
  for (int round = 0; round < kRounds; ++round) {
    if (round == kRounds / 2) {
      ASSERT_TRUE(halfway->Set());
      ASSERT_EQ(otherHalfway->Wait(60000), platform::WaitStatus::kSignalled);
    }
    int32_t at[kSteps];
    int32_t memories[kSteps];
    for (int s = 0; s < kSteps; ++s) {
      at[s] = StepAt(client, round, s);
      memories[s] = client;
    }
    ASSERT_EQ(OnceAdmitted([&] { return _QxConfigVarNbrMemories(true, kSteps, at, memories); }), QxSuccess);
    // The echo is read back under the same hold: another client's name
    // would show as a mismatch.
    const std::string file = "client" + std::to_string(client) + "-" + std::to_string(round) + ".ini";
    ASSERT_EQ(OnceAdmitted([&] { return _QxSaveIniFile(file.c_str()); }), QxSuccess);
  }
  _QxCleanupDll();
}

TEST(ConcurrentClients, ClientsNeverInterleave) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  auto go = platform::NamedEvent::CreateOrOpen(kGoEvent);
  ASSERT_TRUE(go);
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int client = 1; client <= 2; ++client) {
    clients.push_back(std::make_unique<ChildProcess>(
        "/proc/self/exe", std::vector<std::string>{"--gtest_filter=ConcurrentClients.ClientProcess"},
        std::vector<std::string>{"SORVIK_TEST_KEEP_NAMESPACE=1", "SORVIK_REQUEST_CLIENT=" + std::to_string(client)}));
    ASSERT_TRUE(clients.back()->Started());
  }
  ASSERT_TRUE(WaitFor([&] { return go->Waiters() == 2; }));
  go->Set();
  for (auto& c : clients) {
    const auto code = c->Wait(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value());
    std::string output;
    for (const std::string& line : c->OutputLines()) output += line + "\n";
    EXPECT_EQ(*code, 0) << output;
  }

  const auto log = standIn.Log();
  std::vector<const sim::RequestRecord*> table;
  for (const auto& r : log) {
    if (r.event == "SORVIKConfigVarNbrMemories") table.push_back(&r);
  }
  ASSERT_EQ(table.size(), static_cast<size_t>(2 * kRounds * (1 + kSteps)));
  int switches = 0;
  int lastClient = 0;
  for (size_t i = 0; i < table.size(); i += 1 + kSteps) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i]->Field("phase"), "header");
    EXPECT_EQ(table[i]->Field("NbrSteps"), std::to_string(kSteps));
    const int client = std::stoi(table[i + 1]->Field("NbrMemoriesForCurrentStep").value_or("0"));
    const int round = (std::stoi(table[i + 1]->Field("CurrentStepAtBuf").value_or("0")) % 100000) / 10;
    for (int s = 0; s < kSteps; ++s) {
      const auto* step = table[i + 1 + s];
      EXPECT_EQ(step->Field("phase"), "step " + std::to_string(s));
      EXPECT_EQ(step->Field("CurrentStepAtBuf"), std::to_string(StepAt(client, round, s)));
      EXPECT_EQ(step->Field("NbrMemoriesForCurrentStep"), std::to_string(client));
    }
    if (client != lastClient) ++switches;
    lastClient = client;
  }
  // Both clients really ran side by side: each half holds rounds of both.
  EXPECT_GT(switches, 2);
}

}  // namespace
}  // namespace sorvik::test
