// The stand-in as an in-process fixture: requests, knobs and dimensions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RecorderProbe.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"

namespace sorvik::test {
namespace {

using namespace sorvik::sim;
using platform::NamedEvent;

RecorderConfig SmallConfig() {
  RecorderConfig c;
  c.dims.nbrSamples = 60;
  c.dims.nbrSegments = 2;
  c.dims.nbrBufs = 4;
  c.dims.nbrWrites = 3;
  c.dims.nbrPeaks = 2;
  c.dims.processingLevel = 4;
  return c;
}

// A client's write into the mailbox, under the descriptor mutex.
void WriteMailbox(const std::function<void(SharedMemoryDescriptor&)>& fn) {
  auto mutex = platform::NamedMutex::CreateOrOpen(kDescriptorMutex);
  auto mapping = platform::SharedMapping::Open(kDescriptorMapping, false);
  ASSERT_TRUE(mutex && mapping && mapping->Map());
  ASSERT_TRUE(platform::Acquired(mutex->Lock(5000)));
  fn(*static_cast<SharedMemoryDescriptor*>(mapping->view()));
  mutex->Unlock();
}

// A handler added from outside reads the mailbox and writes its reply before
// the event is reset; the log keeps the fields it noted, in order.
TEST(RecorderStandIn, HandlerReadsTheMailboxAndRepliesBeforeTheReset) {
  RecorderStandIn recorder(SmallConfig());
  recorder.SetHandler("LoadInifileEvent", [](RequestContext& ctx) {
    ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
      ctx.NoteField(d, "chIniFileName");
      ctx.NoteField(d, "AttributeInt");
      d.AttributeInt = 42;
    });
  });
  std::string error;
  ASSERT_TRUE(recorder.Open(&error)) << error;

  WriteMailbox([](SharedMemoryDescriptor& d) {
    std::strcpy(d.chIniFileName, "C:\\settings \"a\".ini");
    d.AttributeInt = 7;
  });
  auto ev = NamedEvent::CreateOrOpen(kLoadIniFileEvent);
  ASSERT_TRUE(ev->Set());
  ASSERT_TRUE(WaitFor([&] { return !ev->IsSet(); }));
  const auto d = ReadSharedDescriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->AttributeInt, 42);

  const auto records = recorder.log().RecordsOf(kLoadIniFileEvent);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Field("chIniFileName"), "C:\\settings \"a\".ini");
  EXPECT_EQ(records[0].Field("AttributeInt"), "7");
}

// Requests without a handler of their own are served without action, in the
// order they are found; a digital start pulse is logged but left to the
// client to reset.
TEST(RecorderStandIn, ServesEveryRequestEventAndLogsPulses) {
  RecorderStandIn recorder(SmallConfig());
  ASSERT_TRUE(recorder.Open());
  std::vector<std::string> sent;
  for (std::string_view name : kRequestEvents) {
    if (name == kStartEvent || name == kStopEvent || name == kCloseEvent) continue;
    auto ev = NamedEvent::CreateOrOpen(name);
    ASSERT_TRUE(ev->Set());
    ASSERT_TRUE(WaitFor([&] { return !ev->IsSet(); })) << name;
    sent.emplace_back(name);
  }
  auto pulse = NamedEvent::CreateOrOpen(kDioStartEvent);
  ASSERT_TRUE(pulse->Set());
  ASSERT_TRUE(WaitFor([&] { return recorder.log().CountOf(kDioStartEvent) == 1; }));
  EXPECT_TRUE(pulse->IsSet());
  pulse->Reset();
  sent.emplace_back(kDioStartEvent);

  std::vector<std::string> logged;
  for (const auto& r : recorder.log().Records()) logged.push_back(r.event);
  EXPECT_EQ(logged, sent);
}

// A late reset serves the request at once (the record and its effect are
// there) but leaves the event set until the delay has passed.
TEST(RecorderStandIn, LateResetServesAtOnceAndResetsLater) {
  RecorderStandIn recorder(SmallConfig());
  ASSERT_TRUE(recorder.Open());
  ASSERT_TRUE(recorder.StartAcquisition());
  recorder.SetResetMode("StopDataAquisition", ResetMode::kLate, 1500);
  auto stop = NamedEvent::CreateOrOpen(kStopEvent);
  ASSERT_TRUE(stop->Set());
  ASSERT_TRUE(WaitFor([&] { return recorder.log().CountOf(kStopEvent) == 1; }));
  EXPECT_TRUE(stop->IsSet());
  EXPECT_FALSE(recorder.AcquisitionActive());
  EXPECT_TRUE(WaitFor([&] { return !stop->IsSet(); }));
  EXPECT_EQ(recorder.log().CountOf(kStopEvent), 1u) << "served once";
}

// New dimensions during an acquisition: the mappings are made again for
// them (buffers beyond the new count disappear), the counters start over,
// and a reader's old view stays readable.
TEST(RecorderStandIn, DimensionsChangeWhileAcquiring) {
  RecorderStandIn recorder(SmallConfig());
  ASSERT_TRUE(recorder.Open());
  ASSERT_TRUE(recorder.StartAcquisition());
  ASSERT_EQ(recorder.PublishBuffers(4), 4);
  auto oldBuffer = MapReadOnly(ArrayIndexMappingName(kTofArrayMapping, 3));
  ASSERT_NE(oldBuffer, nullptr);
  const SyntheticSetup before = SyntheticSetup::FromDescriptor(*ReadSharedDescriptor());
  const int64_t centre = SyntheticPeakCentre(before, 0, 1);
  ASSERT_GE(centre, 0);
  ASSERT_LT(centre, before.nbrSamples);

  Dimensions dims = recorder.Config().dims;
  dims.nbrBufs = 2;
  dims.nbrSamples = 80;
  dims.secondTof = true;
  std::string error;
  ASSERT_TRUE(recorder.SetDimensions(dims, &error)) << error;

  const auto maps = NamespaceObjects("map");
  EXPECT_EQ(maps.count(ArrayIndexMappingName(kTofArrayMapping, 1)), 1u);
  EXPECT_EQ(maps.count(ArrayIndexMappingName(kTofArrayMapping, 2)), 0u);
  EXPECT_EQ(maps.count(ArrayIndexMappingName(kTofArray2Mapping, 1)), 1u);
  const float* old = static_cast<const float*>(oldBuffer->view());
  EXPECT_EQ(old[centre], SyntheticTofValue(before, 0, 0, static_cast<int>(centre), 3));

  auto d = ReadSharedDescriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->NbrSamples, 80);
  EXPECT_EQ(d->NbrBufs, 2);
  EXPECT_EQ(d->TotalBufsProcessed, 0);
  ASSERT_EQ(recorder.PublishBuffers(3), 3);
  d = ReadSharedDescriptor();
  ASSERT_TRUE(d);
  ExpectPublishedData(*d, 3);

  dims.nbrSamples = -1;
  EXPECT_FALSE(recorder.SetDimensions(dims, &error));
  EXPECT_EQ(recorder.Config().dims.nbrSamples, 80);
}

// Without buffers an acquisition still starts; nothing is filled and the
// buffer array says it has no index mappings.
TEST(RecorderStandIn, ZeroBuffers) {
  RecorderConfig config = SmallConfig();
  config.dims.nbrBufs = 0;
  RecorderStandIn recorder(config);
  ASSERT_TRUE(recorder.Open());
  ASSERT_TRUE(recorder.StartAcquisition());
  EXPECT_EQ(recorder.PublishBuffers(1), 0);
  auto header = MapReadOnly(kTofArrayMapping);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(static_cast<const ShMemArrayHeader*>(header->view())->dim2, 0u);
  EXPECT_EQ(NamespaceObjects("map").count(ArrayIndexMappingName(kTofArrayMapping, 0)), 0u);
}

// With a buffer rate the stand-in fills buffers by itself and signals each.
TEST(RecorderStandIn, BufferRateFillsAndSignals) {
  RecorderConfig config = SmallConfig();
  config.bufferRate = 500.0;
  RecorderStandIn recorder(config);
  ASSERT_TRUE(recorder.Open());
  auto data = NamedEvent::CreateOrOpen(kDataAvailableEvent);
  ASSERT_TRUE(recorder.StartAcquisition());
  EXPECT_EQ(data->Wait(10000), platform::WaitStatus::kSignalled);
  ASSERT_TRUE(WaitFor([&] { return recorder.FillCount() >= 6; }));
  recorder.StopAcquisition();
  EXPECT_FALSE(data->IsSet());
  const auto d = ReadSharedDescriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->TotalBufsProcessed, recorder.FillCount());
  ExpectPublishedData(*d, recorder.FillCount());
}

// Open refuses what it cannot publish and leaves no mapping behind.
TEST(RecorderStandIn, OpenRefusesBadSettings) {
  struct Case {
    const char* what;
    RecorderConfig config;
  };
  std::vector<Case> cases;
  cases.push_back({"negative samples", SmallConfig()});
  cases.back().config.dims.nbrSamples = -1;
  cases.push_back({"unknown field", SmallConfig()});
  cases.back().config.fields.emplace_back("NoSuchField", "1");
  cases.push_back({"bad value", SmallConfig()});
  cases.back().config.fields.emplace_back("TofPeriod", "fast");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecorderStandIn recorder(c.config);
    std::string error;
    EXPECT_FALSE(recorder.Open(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(NamespaceObjects("map").empty());
  }
}

}  // namespace
}  // namespace sorvik::test
