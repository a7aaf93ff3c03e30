// _QxCleanupDll while another thread is inside an export: it waits for the
// export to return before it frees anything; the next export initialises the
// library again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "link/Library.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"

namespace sorvik::acquisition {
namespace {

using test::WaitFor;

TEST(CleanupWhileInUseTest, WaitsForExportsInFlightAndLaterOnesInitialiseAgain) {
  sim::RecorderConfig config;
  config.dims.nbrSamples = 200;
  sim::RecorderStandIn recorder(config);
  ASSERT_TRUE(recorder.Open());
  ASSERT_TRUE(recorder.StartAcquisition());
  ASSERT_EQ(recorder.PublishBuffers(2), 2);
  ASSERT_TRUE(WaitFor([] { return _QxDaqActive(); }));
  SharedMemoryDescriptor d{};
  ASSERT_EQ(_QxGetDescriptor(&d), QxSuccess);

  // A reader that is inside its export, holding the context, while it waits
  // (up to 500 ms) for the spectrum lock another client holds.
  ASSERT_TRUE(recorder.HoldMutex(sim::kMapBuffersMutex, 10000));
  std::atomic<bool> readerReturned{false};
  // The reader makes one export call only, so the one in flight below is
  // the spectrum read (a descriptor read first could be the one counted).
  std::vector<float> spectrum(static_cast<size_t>(d.NbrSamples));
  auto reader = std::async(std::launch::async, [&] {
    const int32_t status = _QxGetTofSpectrumFromShMem(spectrum.data(), 0, 0, 0, false);
    readerReturned = true;
    return status;
  });
  ASSERT_TRUE(WaitFor([] { return ExportsInFlight() == 1; }));

  _QxCleanupDll();
  EXPECT_TRUE(readerReturned) << "the clean-up returned while the reader was still inside";
  EXPECT_EQ(reader.get(), QxError);
  EXPECT_EQ(Context(), nullptr);
  EXPECT_EQ(ExportsInFlight(), 0);

  // The next export initialises again.
  EXPECT_TRUE(_QxSorvikRunning());
  EXPECT_NE(Context(), nullptr);
  EXPECT_EQ(ExportsInFlight(), 0);
  _QxCleanupDll();
}

}  // namespace
}  // namespace sorvik::acquisition
