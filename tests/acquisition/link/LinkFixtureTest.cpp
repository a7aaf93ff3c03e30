// Fault cases of the recorder link against an in-process recorder: the
// descriptor view guard, the release after a partial buffer mapping, the
// bounded start-up wait and a power-supply connect that fails.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeRecorder.h"
#include "TestSupport.h"
#include "UpdateThread.h"

namespace sorvik::acquisition {
namespace {

using test::DebugCapture;
using test::FakeRecorder;
using test::MappedInProcess;
using test::WaitFor;

TEST(LinkFixtureTest, DescriptorViewInUseIsNotUnmappedUntilReleased) {
  FakeRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  recorder.Present(true);
  DebugCapture capture;
  UpdateThread context;
  ASSERT_TRUE(context.DescriptorMapped());

  {
    UpdateThread::DescriptorView view(context);
    ASSERT_TRUE(view);
    recorder.Present(false);
    EXPECT_FALSE(context.CheckRecorderPresent());
    EXPECT_TRUE(context.DescriptorMapped());
    // Still ours to write: the unmap has to wait for this view.
    view.get()->AttributeInt = 77;
    EXPECT_EQ(view.get()->AttributeInt, 77);
    EXPECT_EQ(capture.Count("SorvikDll::UpdateThread: Shared memory descriptor unmapped\n"), 0);
  }

  // The line follows the unmap.
  ASSERT_TRUE(capture.WaitForContaining("Shared memory descriptor unmapped"));
  EXPECT_FALSE(context.DescriptorMapped());
  EXPECT_EQ(capture.Count("SorvikDll::UpdateThread: Shared memory descriptor unmapped\n"), 1);
  EXPECT_EQ(capture.CountContaining("problem detected while unmapping descriptor"), 0);
  EXPECT_FALSE(MappedInProcess("SORVIKSharedMemoryDescriptor"));
}

TEST(LinkFixtureTest, FailedMapBuffersReleasesWhatItMapped) {
  FakeRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  recorder.Edit([](SharedMemoryDescriptor& d) {
    d.ProcessingLevel = 2;
    d.SecondTof = 1;
    d.NbrSamples = 100;
  });
  // Sum spectrum and buffer times exist; the second sum spectrum does not.
  ASSERT_TRUE(recorder.Make("SORVIKSharedMemorySumSpectrum", 100 * sizeof(double)));
  ASSERT_TRUE(recorder.Make("SORVIKSharedMemoryBufTimes", 64));
  recorder.Present(true);
  recorder.Mapped(true);
  recorder.Active(true);

  DebugCapture capture;
  UpdateThread context;
  ASSERT_TRUE(capture.WaitForContaining("Unable to map acquisition buffers"));
  EXPECT_GE(capture.Count("SorvikDll::UpdateThread: The following items failed in MapBuffers(): "
                          ", sum spec 2 file mapping\n"),
            2);
  // With the acquisition over the thread stops trying; an attempt still
  // running ends, and nothing of a failed attempt may stay mapped.
  recorder.Active(false);
  EXPECT_TRUE(WaitFor([] {
    return !MappedInProcess("SORVIKSharedMemorySumSpectrum") && !MappedInProcess("SORVIKSharedMemoryBufTimes");
  }));
  EXPECT_FALSE(context.BuffersMapped());
  UpdateThread::BufferUse use(context);
  EXPECT_FALSE(use.ok());

  // Once the missing item exists, the next acquisition maps everything.
  ASSERT_TRUE(recorder.Make("SORVIKSharedMemorySumSpectrum2", 100 * sizeof(double)));
  recorder.Active(true);
  ASSERT_TRUE(WaitFor([&] { return context.BuffersMapped(); }));
  SharedMemoryPointers views;
  ASSERT_TRUE(context.HandOutViews(false, &views));
  EXPECT_NE(views.SumSpectrumView, nullptr);
  EXPECT_NE(views.SumSpectrum2View, nullptr);
  EXPECT_NE(views.BufTimesView, nullptr);
}

TEST(LinkFixtureTest, BufferUseKeepsBuffersMappedUntilItEnds) {
  FakeRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  recorder.Edit([](SharedMemoryDescriptor& d) { d.ProcessingLevel = 1; });
  ASSERT_TRUE(recorder.Make("SORVIKSharedMemoryBufTimes", 64));
  recorder.Present(true);
  recorder.Mapped(true);
  recorder.Active(true);
  UpdateThread context;
  ASSERT_TRUE(WaitFor([&] { return context.BuffersMapped(); }));

  DebugCapture capture;
  {
    UpdateThread::BufferUse use(context);
    ASSERT_TRUE(use.ok());
    recorder.Active(false);
    ASSERT_TRUE(capture.WaitForContaining("Shared memory not unmapped due to manual mapping"));
    EXPECT_TRUE(context.BuffersMapped());
    EXPECT_EQ(use.SlotBytes(kSlotBufTimes), 64u);
    EXPECT_EQ(use.views().BufTimesView[7], 0.0);
  }
  EXPECT_FALSE(context.KeepMapped());
  ASSERT_TRUE(capture.WaitForContaining("SorvikDll::UpdateThread: Shared memory unmapped"));
  EXPECT_FALSE(context.BuffersMapped());
  EXPECT_EQ(capture.Count("SorvikDll::UpdateThread: Shared memory unmapped\n"), 1);
  EXPECT_FALSE(MappedInProcess("SORVIKSharedMemoryBufTimes"));
}

TEST(LinkFixtureTest, StartWaitIsBounded) {
  FakeRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  recorder.Edit([](SharedMemoryDescriptor& d) { d.ProcessingLevel = 1; });
  // An acquisition whose buffers never appear: the first cycle sits in the
  // buffer mapping's waits for seconds.
  recorder.Present(true);
  recorder.Active(true);

  DebugCapture capture;
  UpdateThread::Options options;
  options.startWaitLimitMs = 50;
  UpdateThread context(options);
  EXPECT_EQ(capture.Count("SorvikDll::UpdateThread: update thread did not start within 50 ms\n"), 1);
  EXPECT_TRUE(capture.WaitForContaining("Timeout waiting for shared memory mapped event"));
}

TEST(LinkFixtureTest, PowerSupplyConnectThatFailsClearsTheRequest) {
  UpdateThread context;
  powersupply::FacadeSlot& slot = context.PowerSupply();
  slot.SetTarget("10.0.0.5", 1);
  slot.SetConnectRequest(true);
  ASSERT_TRUE(WaitFor([&] { return slot.ConnectFailed(); }));
  EXPECT_FALSE(slot.ConnectRequest());
  EXPECT_FALSE(slot.Connected());
  powersupply::FacadeSlot::Use use(slot);
  EXPECT_FALSE(use);
}

}  // namespace
}  // namespace sorvik::acquisition
