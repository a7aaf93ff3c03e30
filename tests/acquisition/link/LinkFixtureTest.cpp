// Fault cases of the recorder link against an in-process recorder: the
// descriptor view guard, the release after a partial buffer mapping, a
// recorder that is killed and started again, the bounded start-up wait and a
// power-supply connect that fails.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeRecorder.h"
#include "TestSupport.h"
#include "link/UpdateThread.h"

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

// A recorder that is killed leaves its events set and its objects behind;
// only its life sign is gone. The link takes it for gone at the next test:
// the descriptor and the buffers are let go (views a caller holds through
// keepMapped stay readable until it lets them go), and the next life of the
// recorder is mapped afresh.
TEST(LinkFixtureTest, KilledRecorderIsGoneAndItsSuccessorIsMappedAfresh) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "views kept" : "views not kept");
    FakeRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    recorder.Edit([](SharedMemoryDescriptor& d) { d.ProcessingLevel = 1; });
    ASSERT_TRUE(recorder.Make("SORVIKSharedMemoryBufTimes", 64));
    recorder.Present(true);
    recorder.Mapped(true);
    recorder.Active(true);
    DebugCapture capture;
    UpdateThread context;
    ASSERT_TRUE(WaitFor([&] { return context.BuffersMapped(); }));
    const uint64_t firstLife = context.RecorderStart();
    EXPECT_NE(firstLife, 0u);
    SharedMemoryPointers handedOut;
    ASSERT_TRUE(context.HandOutViews(keep, &handedOut));

    recorder.Alive(false);
    EXPECT_FALSE(context.CheckRecorderPresent());
    EXPECT_EQ(context.RecorderStart(), 0u);
    EXPECT_FALSE(context.DescriptorMapped());
    EXPECT_FALSE(context.BuffersMapped());
    EXPECT_FALSE(MappedInProcess("SORVIKSharedMemoryDescriptor"));
    EXPECT_EQ(MappedInProcess("SORVIKSharedMemoryBufTimes"), keep);
    EXPECT_FALSE(UpdateThread::DescriptorView(context));
    EXPECT_FALSE(UpdateThread::BufferUse(context).ok());
    SharedMemoryPointers none;
    EXPECT_FALSE(context.HandOutViews(false, &none));
    EXPECT_EQ(capture.Count("SorvikDll::UpdateThread: SorvikRec ended without clearing its presence\n"), 1);
    if (keep) {
      EXPECT_EQ(handedOut.BufTimesView[7], 0.0) << "still readable for the caller";
    }

    recorder.Alive(true);
    EXPECT_TRUE(context.CheckRecorderPresent());
    EXPECT_EQ(context.RecorderStart(), firstLife + 1);
    EXPECT_TRUE(context.DescriptorMapped());
    EXPECT_TRUE(UpdateThread::DescriptorView(context));
    ASSERT_TRUE(WaitFor([&] { return context.BuffersMapped(); }));
    context.SetKeepMapped(false);
    // With the acquisition over the update thread maps nothing again, so
    // any mapping left is an old view.
    recorder.Active(false);
    EXPECT_TRUE(WaitFor([&] {
      context.UnMapBuffers();
      return !MappedInProcess("SORVIKSharedMemoryBufTimes");
    })) << "old views let go with the keep";
  }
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
  // Device type 3: no link serves it, so the connect fails at once.
  slot.SetTarget("10.0.0.5", 3);
  slot.SetConnectRequest(true);
  ASSERT_TRUE(WaitFor([&] { return slot.ConnectFailed(); }));
  EXPECT_FALSE(slot.ConnectRequest());
  EXPECT_FALSE(slot.Connected());
  powersupply::FacadeSlot::Use use(slot);
  EXPECT_FALSE(use);
}

}  // namespace
}  // namespace sorvik::acquisition
