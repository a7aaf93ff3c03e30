// The recorder link against the recorder stand-in running in its own
// process: initialisation, presence, the descriptor copy, buffer mapping by
// processing level, keepMapped, clean-up, and the status program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeRecorder.h"
#include "SorvikDll.h"
#include "TestSupport.h"
#include "link/Library.h"
#include "link/NamedObjects.h"
#include "link/UpdateThread.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"
#include "readers/PeakTable.h"

namespace sorvik::acquisition {
namespace {

using test::BinPath;
using test::ChildProcess;
using test::DebugCapture;
using test::MappedInProcess;
using test::WaitFor;

constexpr const char* kDetectedLine = "SorvikDll::UpdateThread: SorvikRec detected and descriptor mapped\n";
constexpr const char* kDescriptorUnmappedLine = "SorvikDll::UpdateThread: Shared memory descriptor unmapped\n";
constexpr const char* kBuffersUnmappedLine = "SorvikDll::UpdateThread: Shared memory unmapped\n";
constexpr const char* kKeptLine = "SorvikDll::UpdateThread: Shared memory not unmapped due to manual mapping\n";

// The stand-in program, driven by its line commands; quits on destruction.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> args) : process_(BinPath("sorvikrec-standin"), args) {
    ready_ = process_.Started() && process_.WaitForLine("ok ready").has_value();
  }
  ~StandIn() { Quit(); }
  bool ready() const { return ready_; }
  // The expected acknowledgement is "ok " plus the command's first word. For example, "set
  // AttributeObject link test" waits for "ok set" and "start" waits for "ok start". The result
  // says whether that line arrived.
  bool Command(const std::string& command) {
    const std::string name = command.substr(0, command.find(' '));
    return process_.Command(command, "ok " + name).has_value();
  }
  // quit_ is set before the command is sent, so the destructor does nothing after an explicit
  // Quit. The result is true only if "quit" was acknowledged and the process, with its input
  // closed, was then reaped.
  bool Quit() {
    if (quit_) return true;
    quit_ = true;
    const bool acknowledged = Command("quit");
    process_.CloseInput();
    return acknowledged && process_.Wait().has_value();
  }

 private:
  ChildProcess process_;
  bool ready_ = false;
  bool quit_ = false;
};

// The descriptor as the recorder has it, read past the library.
std::optional<SharedMemoryDescriptor> RecorderDescriptor() {
  // This reads the recorder's own descriptor without going through the library, so its copy can be
  // compared with the recorder's data. The copy is made while holding the recorder's named mutex,
  // waiting at most 5000. It answers nullopt if the mapping is missing, smaller than a descriptor,
  // or the lock is not acquired.
  auto mapping = platform::SharedMapping::Open(kDescriptorMappingName, true);
  auto mutex = platform::NamedMutex::CreateOrOpen(kDescriptorMutexName);
  if (!mapping || !mutex || mapping->Map() == nullptr || mapping->MappedSize() < sizeof(SharedMemoryDescriptor)) {
    return std::nullopt;
  }
  if (!platform::Acquired(mutex->Lock(5000))) return std::nullopt;
  SharedMemoryDescriptor d;
  std::memcpy(&d, mapping->view(), sizeof d);
  mutex->Unlock();
  return d;
}

// Whether this process still maps any object of its namespace.
bool AnyNamespaceObjectMapped() {
  // Shared memory objects show up in /proc/self/maps as paths under /dev/shm while they are
  // mapped. Any line holding the namespace prefix therefore means this process still maps one of
  // its objects.
  const std::string prefix = "/dev/shm/" + platform::Namespace();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(prefix) != std::string::npos) return true;
  }
  return false;
}

class RecorderLinkTest : public ::testing::Test {
 protected:
  // The library is cleaned up after every test, so each test starts with no context.
  // LazyInitialisation depends on this to find Context() null.
  void TearDown() override { _QxCleanupDll(); }
};

TEST_F(RecorderLinkTest, InitialisationAndStatusBeforeTheRecorderRuns) {
  DebugCapture capture;
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  UpdateThread* context = Context();
  ASSERT_NE(context, nullptr);
  // The library's set-up message names the client executable, so the expected text is built from
  // the /proc/self/exe link.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(capture.Count("SorvikDll: Successfully created mutex and events for client process " + program +
                          " (SorvikDll rev 1395)\n"),
            1);

  // A second initialisation is refused with QxError. It keeps the same context and does not log
  // the creation message again.
  EXPECT_EQ(_QxInitializeDll(), QxError);
  EXPECT_EQ(Context(), context);
  EXPECT_EQ(capture.CountContaining("Successfully created mutex and events"), 1);

  EXPECT_FALSE(_QxSorvikRunning());
  EXPECT_FALSE(_QxDaqActive());
  SharedMemoryDescriptor d;
  // Every byte is filled with 0x5A, so NbrSamples still reading 0x5A5A5A5A proves the call left
  // the caller's descriptor untouched.
  std::memset(&d, 0x5A, sizeof d);
  EXPECT_EQ(_QxGetDescriptor(&d), QxRecorderNotRunning);
  EXPECT_EQ(d.NbrSamples, 0x5A5A5A5A);
  EXPECT_EQ(_QxGetDescriptor(nullptr), QxError);
  EXPECT_EQ(capture.CountContaining("SorvikRec detected"), 0);
}

TEST_F(RecorderLinkTest, LazyInitialisationByTheFirstExport) {
  // The first export called, here _QxSorvikRunning, creates the context itself. An explicit
  // initialisation afterwards is then refused like a second one.
  EXPECT_EQ(Context(), nullptr);
  EXPECT_FALSE(_QxSorvikRunning());
  EXPECT_NE(Context(), nullptr);
  EXPECT_EQ(_QxInitializeDll(), QxError);
}

TEST_F(RecorderLinkTest, RecorderStartCopiesDescriptorAndQuitUnmapsIt) {
  DebugCapture capture;
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  // The command-line values 1234 and 17, and the two set commands below, reappear in the library's
  // copy. This shows the copy comes from the recorder's descriptor and covers both ends of the
  // record.
  StandIn recorder({"--rate=0", "--NbrSamples=1234", "--DaqMode=17"});
  ASSERT_TRUE(recorder.ready());
  // Distinct values at both ends of the record.
  ASSERT_TRUE(recorder.Command("set NbrMemoriesForCurrentStep 4242"));
  ASSERT_TRUE(recorder.Command("set AttributeObject link test"));

  ASSERT_TRUE(WaitFor([] { return _QxSorvikRunning(); }));
  SharedMemoryDescriptor got;
  // With the 0x5A fill, the memcmp below can only pass if the copy wrote every byte.
  std::memset(&got, 0x5A, sizeof got);
  ASSERT_EQ(_QxGetDescriptor(&got), QxSuccess);
  const auto expected = RecorderDescriptor();
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(std::memcmp(&got, &*expected, sizeof got), 0);
  EXPECT_EQ(got.NbrSamples, 1234);
  EXPECT_EQ(got.DaqMode, 17);
  EXPECT_EQ(got.NbrMemoriesForCurrentStep, 4242);
  EXPECT_STREQ(got.AttributeObject, "link test");

  // Repeated status calls while the recorder runs must not detect it again. The detected line is
  // expected exactly once.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(_QxSorvikRunning());
  ASSERT_TRUE(capture.WaitForContaining(kDetectedLine));
  EXPECT_EQ(capture.Count(kDetectedLine), 1);
  EXPECT_FALSE(_QxDaqActive());

  ASSERT_TRUE(recorder.Quit());
  ASSERT_TRUE(WaitFor([] { return !_QxSorvikRunning(); }));
  // Whether the thread or the call above unmapped, the line follows the unmap.
  ASSERT_TRUE(capture.WaitForContaining(kDescriptorUnmappedLine));
  EXPECT_EQ(capture.Count(kDescriptorUnmappedLine), 1);
  // After the recorder quits, the descriptor is no longer mapped by the context or by the process,
  // and reads answer QxRecorderNotRunning.
  EXPECT_FALSE(Context()->DescriptorMapped());
  EXPECT_FALSE(MappedInProcess(kDescriptorMappingName));
  EXPECT_EQ(_QxGetDescriptor(&got), QxRecorderNotRunning);
}

// This holds one parameter combination: the recorder's processing level, whether a second TOF is
// present, and its peak count.
struct SlotCase {
  uint32_t level;
  bool secondTof;
  int peaks;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to print the parameter in
// failure messages.
void PrintTo(const SlotCase& c, std::ostream* os) {
  *os << "level " << c.level << (c.secondTof ? ", second tof" : "") << ", " << c.peaks << " peaks";
}

// Deriving from RecorderLinkTest gives every parameterised case the same clean-up in TearDown.
class SlotTableTest : public RecorderLinkTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTableTest, MapsTheSlotsTheDescriptorCallsFor) {
  const SlotCase c = GetParam();
  constexpr int kBufs = 3;
  StandIn recorder({"--rate=0", "--ProcessingLevel=" + std::to_string(c.level),
                    "--SecondTof=" + std::string(c.secondTof ? "1" : "0"), "--NbrPeaks=" + std::to_string(c.peaks),
                    "--NbrBufs=" + std::to_string(kBufs), "--NbrSamples=500", "--NbrSegments=2"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  UpdateThread* context = Context();
  DebugCapture capture;
  ASSERT_TRUE(recorder.Command("start"));
  ASSERT_TRUE(WaitFor([&] { return context->BuffersMapped(); }));

  SharedMemoryPointers views;
  ASSERT_TRUE(context->HandOutViews(false, &views));
  // The static_assert requires SharedMemoryPointers to be exactly thirteen pointers wide, so the
  // byte copy lines the slots up one to one.
  void* slots[13];
  static_assert(sizeof slots == sizeof views);
  std::memcpy(slots, &views, sizeof slots);
  // These are the slots each case should map. Slots 0 and 1 need level above 1, slots 2 and 3 need
  // level 4, slots 4 and 5 need level 3 or more with at least one peak, slot 6 needs any level,
  // and slots 7 to 12 stay null. For example, level 3 with a second TOF and 2 peaks maps slots 0,
  // 1, 4, 5 and 6.
  const bool peakData = c.level >= 3 && c.peaks >= 1;
  const bool expected[13] = {c.level > 1,  c.level > 1 && c.secondTof,
                             c.level >= 4, c.level >= 4 && c.secondTof,
                             peakData,     peakData && c.secondTof,
                             c.level > 0,  false,
                             false,        false,
                             false,        false,
                             false};
  for (int slot = 0; slot < 13; ++slot) {
    EXPECT_EQ(slots[slot] != nullptr, expected[slot]) << "slot " << slot;
  }

  // The BufferUse must report ok before its slot sizes and TOF arrays are read.
  UpdateThread::BufferUse use(*context);
  ASSERT_TRUE(use.ok());
  // Buffer times hold at least one double per buffer, so 3 buffers need 24 bytes or more. The sum
  // spectrum holds one double per sample, so 500 samples need 4000 bytes.
  EXPECT_GE(use.SlotBytes(kSlotBufTimes), sizeof(double) * kBufs);
  if (expected[kSlotSumSpectrum]) {
    EXPECT_GE(use.SlotBytes(kSlotSumSpectrum), sizeof(double) * 500);
  }
  // A TOF array exists exactly when its views were handed out. Each buffer's view is the array's
  // own view, and it spans at least 2 segments times 500 samples of floats, which is 4000 bytes.
  for (int which = 0; which < 2; ++which) {
    const ShMemArray* array = use.TofArray(which);
    float** const tofViews = which == 0 ? views.TofBufferViews : views.TofBuffer2Views;
    ASSERT_EQ(array != nullptr, tofViews != nullptr);
    if (array == nullptr) continue;
    ASSERT_EQ(array->Count(), static_cast<size_t>(kBufs));
    for (int b = 0; b < kBufs; ++b) {
      EXPECT_NE(tofViews[b], nullptr);
      EXPECT_EQ(tofViews[b], array->View(b));
      EXPECT_GE(array->ViewBytes(b), sizeof(float) * 2 * 500);
    }
  }
}

// The cases are levels 1 to 4, times one or two TOFs, times 0 or 2 peaks, giving 16 cases.
std::vector<SlotCase> AllSlotCases() {
  std::vector<SlotCase> cases;
  for (uint32_t level = 1; level <= 4; ++level) {
    for (bool second : {false, true}) {
      for (int peaks : {0, 2}) cases.push_back({level, second, peaks});
    }
  }
  return cases;
}

// This produces names such as "Level3SecondTofPeaks2". They are unique per case and purely
// alphanumeric, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Levels, SlotTableTest, ::testing::ValuesIn(AllSlotCases()),
                         [](const ::testing::TestParamInfo<SlotCase>& testInfo) {
                           return "Level" + std::to_string(testInfo.param.level) +
                                  (testInfo.param.secondTof ? "SecondTof" : "OneTof") + "Peaks" +
                                  std::to_string(testInfo.param.peaks);
                         });

TEST_F(RecorderLinkTest, AcquisitionEndUnmapsTheBuffers) {
  StandIn recorder({"--rate=0", "--ProcessingLevel=4", "--NbrPeaks=1", "--SecondTof=1"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  UpdateThread* context = Context();
  DebugCapture capture;
  ASSERT_TRUE(recorder.Command("start"));
  ASSERT_TRUE(WaitFor([&] { return context->BuffersMapped(); }));
  EXPECT_TRUE(_QxDaqActive());
  // With level 4 and a second TOF, this buffer is one of those mapped while the acquisition runs.
  EXPECT_TRUE(MappedInProcess("SORVIKSharedMemoryC2_0"));

  ASSERT_TRUE(recorder.Command("stop"));
  ASSERT_TRUE(capture.WaitForContaining(kBuffersUnmappedLine));
  EXPECT_FALSE(context->BuffersMapped());
  EXPECT_EQ(capture.Count(kBuffersUnmappedLine), 1);
  // After the stop, none of the buffer objects may remain mapped in this process.
  for (const char* name : {"SORVIKSharedMemorySumSpectrum", "SORVIKSharedMemorySumSpectrum2", "SORVIKSharedMemoryC1",
                           "SORVIKSharedMemoryC1_0", "SORVIKSharedMemoryC2_0", "SORVIKSharedMemoryP3",
                           "SORVIKSharedMemoryP3_2", "SORVIKSharedMemoryBufTimes"}) {
    EXPECT_FALSE(MappedInProcess(name)) << name;
  }
  EXPECT_FALSE(_QxDaqActive());
}

TEST_F(RecorderLinkTest, ZeroDimensionInTheC1HeaderFailsBufferC1) {
  StandIn recorder({"--rate=0", "--ProcessingLevel=4", "--NbrPeaks=1"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_TRUE(recorder.Command("start"));
  {
    auto header = platform::SharedMapping::Open("SORVIKSharedMemoryC1", false);
    ASSERT_TRUE(header && header->Map() != nullptr);
    static_cast<ShMemArrayHeader*>(header->view())->dim1 = 0;
  }

  DebugCapture capture;
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  ASSERT_TRUE(capture.WaitForContaining("Unable to map acquisition buffers"));
  // The failure list starts with a separator before BufferC1. At least two reports mean the
  // mapping was tried again, and no ShMemArray message means the refusal came from the update
  // thread alone.
  EXPECT_GE(capture.Count("SorvikDll::UpdateThread: The following items failed in MapBuffers(): , BufferC1\n"), 2);
  EXPECT_EQ(capture.CountContaining("ShMemArray:"), 0);
  EXPECT_FALSE(Context()->BuffersMapped());
}

TEST_F(RecorderLinkTest, KeepMappedHoldsTheBuffersAcrossTheEndOfAnAcquisition) {
  StandIn recorder({"--rate=0", "--ProcessingLevel=2"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  UpdateThread* context = Context();
  ASSERT_TRUE(recorder.Command("start"));
  ASSERT_TRUE(WaitFor([&] { return context->BuffersMapped(); }));
  SharedMemoryPointers views;
  // Handing out views with true keeps the buffers mapped. After the stop, the update thread logs
  // the kept line instead of unmapping.
  ASSERT_TRUE(context->HandOutViews(true, &views));
  ASSERT_NE(views.SumSpectrumView, nullptr);

  DebugCapture capture;
  ASSERT_TRUE(recorder.Command("stop"));
  ASSERT_TRUE(capture.WaitForContaining(kKeptLine));
  EXPECT_TRUE(context->BuffersMapped());
  // The caller's acquisition test tries too, and is refused the same way.
  const int before = capture.Count(kKeptLine);
  EXPECT_FALSE(_QxDaqActive());
  EXPECT_GT(capture.Count(kKeptLine), before);
  EXPECT_EQ(capture.Count(kBuffersUnmappedLine), 0);
  EXPECT_TRUE(MappedInProcess("SORVIKSharedMemorySumSpectrum"));
  // The volatile read touches the view, so a page that had been unmapped would fault here.
  volatile double first = views.SumSpectrumView[0];  // still a valid view
  (void)first;

  // Clearing keepMapped lets the update thread unmap, which it logs exactly once.
  context->SetKeepMapped(false);
  ASSERT_TRUE(capture.WaitForContaining(kBuffersUnmappedLine));
  EXPECT_FALSE(context->BuffersMapped());
  EXPECT_EQ(capture.Count(kBuffersUnmappedLine), 1);
  EXPECT_FALSE(MappedInProcess("SORVIKSharedMemorySumSpectrum"));
}

TEST_F(RecorderLinkTest, CleanupEndsTheThreadAndClosesEveryHandleThenInitialisesAgain) {
  StandIn recorder({"--rate=0", "--ProcessingLevel=4", "--NbrPeaks=2"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_TRUE(recorder.Command("start"));
  DebugCapture capture;
  ASSERT_EQ(_QxInitializeDll(), QxSuccess);
  UpdateThread* context = Context();
  ASSERT_TRUE(WaitFor([&] { return context->BuffersMapped(); }));
  // The thread id is saved before clean-up so the test can check afterwards that the task has
  // ended.
  const uint32_t threadId = context->ThreadId();
  ASSERT_NE(threadId, 0u);
  ASSERT_TRUE(MapPeaks());
  // With the buffers and peaks mapped, 37 handles are open. The count after re-initialisation must
  // return to the same number.
  EXPECT_EQ(TheNamedObjects().OpenHandleCount(), 37u);
  EXPECT_TRUE(AnyNamespaceObjectMapped());

  _QxCleanupDll();
  EXPECT_EQ(Context(), nullptr);
  EXPECT_EQ(capture.Count("SorvikDll::UpdateThread leaving execute()\n"), 1);
  EXPECT_TRUE(test::TaskEnds(threadId));
  EXPECT_EQ(TheNamedObjects().OpenHandleCount(), 0u);
  EXPECT_FALSE(PeaksMapped());
  EXPECT_FALSE(AnyNamespaceObjectMapped());
  EXPECT_EQ(capture.CountContaining("deleting mutex and events failed"), 0);

  // The next export initialises again, and the link works as before.
  EXPECT_TRUE(_QxSorvikRunning());
  context = Context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(TheNamedObjects().OpenHandleCount(), 37u);
  EXPECT_TRUE(WaitFor([&] { return context->BuffersMapped(); }));
  EXPECT_TRUE(_QxDaqActive());
  // The detected line appears once per initialisation, so twice across the clean-up.
  EXPECT_EQ(capture.Count(kDetectedLine), 2);
  EXPECT_EQ(_QxInitializeDll(), QxError);
}

TEST_F(RecorderLinkTest, StatusProgramShowsTheRecordersLiveState) {
  {
    ChildProcess status(BinPath("sorvik-status"), {});
    ASSERT_TRUE(status.Started());
    EXPECT_TRUE(status.WaitForLine("Recorder running: no").has_value());
    EXPECT_EQ(status.Wait(), 1);
  }
  StandIn recorder({"--rate=0", "--ProcessingLevel=3", "--NbrSamples=2048", "--NbrPeaks=7"});
  ASSERT_TRUE(recorder.ready());
  ASSERT_TRUE(recorder.Command("start"));
  ChildProcess status(BinPath("sorvik-status"), {"--wait", "10000"});
  ASSERT_TRUE(status.Started());
  for (const char* line :
       {"Recorder running: yes", "Acquisition active: yes", "ProcessingLevel: 3", "NbrSamples: 2048", "NbrPeaks: 7"}) {
    EXPECT_TRUE(status.WaitForLine(line).has_value()) << line;
  }
  EXPECT_EQ(status.Wait(), 0);
}

}  // namespace
}  // namespace sorvik::acquisition
