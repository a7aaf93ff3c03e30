// Shared pieces of the live-data reader tests: the stand-in recorder in its
// own process, acquiring with --rate=0 so the test decides which buffers are
// filled, and the synthetic data it publishes.
#ifndef SORVIK_TESTS_ACQUISITION_READERS_READERS_TEST_SUPPORT_H_
#define SORVIK_TESTS_ACQUISITION_READERS_READERS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RequestTestSupport.h"
#include "SorvikDll.h"
#include "StandInProcess.h"
#include "TestSupport.h"
#include "recorder/SyntheticData.h"

namespace sorvik::test {

class ReadersTest : public StandInTest {
 protected:
  // Starts the stand-in with `args`, starts an acquisition, fills `fills`
  // buffers and reads the descriptor the readers will work with.
  void StartRecorder(std::vector<std::string> args, int fills) {
    standIn_ = std::make_unique<StandInProcess>(std::move(args));
    ASSERT_TRUE(standIn_->ready());
    StartAcquisition(*standIn_);
    if (fills > 0) standIn_->Must("publish " + std::to_string(fills));
    fills_ = fills;
    RefreshDescriptor();
  }

  void RefreshDescriptor() {
    ASSERT_EQ(_QxGetDescriptor(&descriptor_), QxSuccess);
    setup_ = sim::SyntheticSetup::FromDescriptor(descriptor_);
  }

  // The fill whose data buffer `buffer` holds.
  int64_t FillOf(int32_t buffer) const { return sim::SyntheticLastFill(buffer, fills_, descriptor_.NbrBufs); }

  StandInProcess& standIn() { return *standIn_; }

  std::unique_ptr<StandInProcess> standIn_;
  int64_t fills_ = 0;
  SharedMemoryDescriptor descriptor_{};
  sim::SyntheticSetup setup_;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_ACQUISITION_READERS_READERS_TEST_SUPPORT_H_
