// Registering a data source, using it and removing it, against the stand-in
// process; what the registry requests send; location texts as object names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "UserDataTestSupport.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMapping.h"
#include "recorder/RecorderStandIn.h"
#include "userdata/UserDataRegistry.h"

namespace sorvik::test {
namespace {

constexpr const char* kRegister = "SORVIKRegisterUserData";
constexpr const char* kUnregister = "SORVIKUnregisterUserData";
constexpr const char* kDescQuery = "SORVIKQueryRegDataDescription";
constexpr const char* kSourcesQuery = "SORVIKQueryRegDataSources";

using Sources = StandInTest;

std::vector<double> ReadAll(const char* location, int n) {
  std::vector<double> out(static_cast<size_t>(n), -1.0);
  EXPECT_EQ(_QxReadRegUserData(location, n, out.data()), QxSuccess);
  return out;
}

TEST_F(Sources, EndToEnd) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  const char* loc = "/Test/Source";
  const auto desc = DescriptionArray({"alpha", "beta [0;10]", "gamma"});
  ASSERT_EQ(_QxRegisterUserDataBuf(loc, 3, desc.data(), 4), QxSuccess);

  // The word, then one hand-shake per description, in order.
  const auto reg = standIn.LogOf(kRegister);
  ASSERT_EQ(reg.size(), 4u);
  EXPECT_EQ(FieldOf(reg[0], "location"), loc);
  EXPECT_EQ(FieldOf(reg[0], "word"), std::to_string((4 << 16) + 3));
  EXPECT_EQ(FieldOf(reg[1], "description"), "alpha");
  EXPECT_EQ(FieldOf(reg[2], "description"), "beta [0;10]");
  EXPECT_EQ(FieldOf(reg[3], "description"), "gamma");

  int32_t n = 0;
  EXPECT_EQ(_QxQueryRegUserDataSize(loc, &n), QxSuccess);
  EXPECT_EQ(n, 3);

  const double values[3] = {1.5, -2.0, 1e300};
  EXPECT_EQ(_QxUpdateUserData(loc, 3, values), QxSuccess);
  EXPECT_EQ(ReadAll(loc, 3), std::vector<double>(values, values + 3));
  // A count other than the source's writes nothing.
  const double other[4] = {9, 9, 9, 9};
  EXPECT_EQ(_QxUpdateUserData(loc, 2, other), QxOutOfBounds);
  EXPECT_EQ(_QxUpdateUserData(loc, 4, other), QxOutOfBounds);
  EXPECT_EQ(ReadAll(loc, 3), std::vector<double>(values, values + 3));
  // Reading fewer copies the first ones; more is refused.
  double two[3] = {0, 0, -7};
  EXPECT_EQ(_QxReadRegUserData(loc, 2, two), QxSuccess);
  EXPECT_EQ(two[0], 1.5);
  EXPECT_EQ(two[1], -2.0);
  EXPECT_EQ(two[2], -7);
  double four[4] = {};
  EXPECT_EQ(_QxReadRegUserData(loc, 4, four), QxOutOfBounds);
  EXPECT_EQ(four[0], 0.0);
  EXPECT_EQ(_QxReadRegUserData(loc, 0, four), QxError);
  EXPECT_EQ(_QxReadRegUserData(loc, -1, four), QxError);
  EXPECT_EQ(_QxReadRegUserData(loc, 1, nullptr), QxError);
  EXPECT_EQ(_QxUpdateUserData(loc, 3, nullptr), QxError);

  // Descriptions straight from the source's block: ask the size, then read.
  int32_t count = 0;
  EXPECT_EQ(_QxGetRegUserDataDesc(loc, &count, nullptr), QxValueAdjusted);
  EXPECT_EQ(count, 3);
  std::vector<char> got(256 * 3, 'x');
  EXPECT_EQ(_QxGetRegUserDataDesc(loc, &count, got.data()), QxSuccess);
  EXPECT_EQ(DescriptionAt(got, 0), "alpha");
  EXPECT_EQ(DescriptionAt(got, 1), "beta [0;10]");
  EXPECT_EQ(DescriptionAt(got, 2), "gamma");
  std::vector<char> first(256 * 2, 'x');
  count = 2;
  EXPECT_EQ(_QxGetRegUserDataDesc(loc, &count, first.data()), QxValueAdjusted);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(DescriptionAt(first, 1), "beta [0;10]");
  EXPECT_EQ(_QxGetRegUserDataDesc(loc, &count, nullptr), QxError);  // count not 0
  EXPECT_TRUE(standIn.LogOf(kDescQuery).empty()) << "the recorder was asked although the mutex exists";

  // The list of sources: size first, then the entries.
  ASSERT_EQ(_QxRegisterUserDataNoStore("/Test/Other", 2, nullptr), QxSuccess);
  int32_t length = 0;
  EXPECT_EQ(_QxGetRegUserDataSources(&length, nullptr, nullptr, nullptr), QxValueAdjusted);
  EXPECT_EQ(length, 2);
  std::vector<char> names(256 * 2, 'x');
  int32_t elements[2] = {};
  int32_t types[2] = {-1, -1};
  EXPECT_EQ(_QxGetRegUserDataSources(&length, names.data(), elements, types), QxSuccess);
  EXPECT_EQ(DescriptionAt(names, 0), "/Test/Other");
  EXPECT_EQ(elements[0], 2);
  EXPECT_EQ(types[0], 2);
  EXPECT_EQ(DescriptionAt(names, 1), loc);
  EXPECT_EQ(elements[1], 3);
  EXPECT_EQ(types[1], 0);
  length = 1;
  EXPECT_EQ(_QxGetRegUserDataSources(&length, names.data(), elements, types), QxValueAdjusted);
  EXPECT_EQ(length, 2);
  length = 1;
  EXPECT_EQ(_QxGetRegUserDataSources(&length, nullptr, elements, types), QxError);

  // Gone after unregistration: the readers say "no such source".
  EXPECT_EQ(_QxUnregisterUserData(loc), QxSuccess);
  const auto unreg = standIn.LogOf(kUnregister);
  ASSERT_EQ(unreg.size(), 1u);
  EXPECT_EQ(FieldOf(unreg[0], "found"), "1");
  EXPECT_EQ(_QxReadRegUserData(loc, 3, four), QxFileNotFound);
  EXPECT_EQ(_QxQueryRegUserDataSize(loc, &n), QxFileNotFound);
  EXPECT_EQ(_QxUpdateUserData(loc, 3, values), QxError);
  double lo = 0, hi = 0;
  EXPECT_EQ(_QxGetRegUserDataTargetRange(loc, 1, &lo, &hi), QxError);
}

TEST_F(Sources, DescriptionsFromTheRecorderWhenTheSourceHasNoMutex) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  standIn.Must("userdata nomutex on");
  const auto desc = DescriptionArray({"one", std::string(255, 'd')});
  ASSERT_EQ(_QxRegisterUserDataWrite("NoMutex", 2, desc.data(), 0), QxSuccess);

  int32_t count = 0;
  EXPECT_EQ(_QxGetRegUserDataDesc("NoMutex", &count, nullptr), QxValueAdjusted);
  EXPECT_EQ(count, 2);
  std::vector<char> got(256 * 2, 'x');
  EXPECT_EQ(_QxGetRegUserDataDesc("NoMutex", &count, got.data()), QxSuccess);
  EXPECT_EQ(DescriptionAt(got, 0), "one");
  // At most 254 characters are delivered.
  EXPECT_EQ(DescriptionAt(got, 1), std::string(254, 'd'));

  // Each query: the location and count, then one hand-shake per description.
  const auto log = standIn.LogOf(kDescQuery);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(FieldOf(log[0], "location"), "NoMutex");
  EXPECT_EQ(FieldOf(log[0], "count"), "2");
  EXPECT_EQ(FieldOf(log[4], "phase"), "description 0");

  // A location the recorder does not know: no descriptions.
  count = 0;
  EXPECT_EQ(_QxGetRegUserDataDesc("Unknown", &count, nullptr), QxNoData);
}

TEST_F(Sources, RegisterWords) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  struct Case {
    int32_t (*call)(const char*, int32_t, const char*, int32_t);
    int32_t elements;
    bool descriptions;
    int32_t compression;
    int32_t word;
    size_t handshakes;
  };
  auto noStore = [](const char* l, int32_t n, const char* d, int32_t) { return _QxRegisterUserDataNoStore(l, n, d); };
  const Case cases[] = {
      {noStore, 4, false, 0, -(2 * 16777216 + 4), 1},
      {_QxRegisterUserDataBuf, 10, true, 0, 10, 11},
      {_QxRegisterUserDataBuf, 10, false, 0, -10, 1},
      {_QxRegisterUserDataWrite, 65535, false, 255, -((255 << 16) + (1 << 24) + 65535), 1},
      {_QxRegisterUserDataWrite, 1, true, 7, (7 << 16) + (1 << 24) + 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts(static_cast<size_t>(c.descriptions ? c.elements : 0), "d");
    const auto desc = DescriptionArray(texts);
    const size_t before = standIn.LogOf(kRegister).size();
    EXPECT_EQ(c.call("W", c.elements, c.descriptions ? desc.data() : nullptr, c.compression), QxSuccess);
    const auto log = standIn.LogOf(kRegister);
    ASSERT_EQ(log.size() - before, c.handshakes) << c.word;
    EXPECT_EQ(FieldOf(log[before], "word"), std::to_string(c.word));
  }
  EXPECT_EQ(acquisition::RegisterWord(4, 0, acquisition::UserDataKind::kNotStored, false), -33554436);

  // Values that do not fit the word, and locations that do not fit the
  // mailbox, are refused before anything is sent.
  const size_t before = standIn.Log().size();
  EXPECT_EQ(_QxRegisterUserDataBuf("W", 0, nullptr, 0), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf("W", 65536, nullptr, 0), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf("W", 1, nullptr, 256), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf("W", 1, nullptr, -1), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf(std::string(255, 'L').c_str(), 1, nullptr, 0), QxError);
  EXPECT_EQ(_QxRegisterUserDataBuf(nullptr, 1, nullptr, 0), QxError);
  EXPECT_EQ(_QxUnregisterUserData(std::string(255, 'L').c_str()), QxError);
  EXPECT_EQ(_QxUnregisterUserData(nullptr), QxError);
  EXPECT_EQ(standIn.Log().size(), before);
  EXPECT_EQ(_QxRegisterUserDataBuf(std::string(254, 'L').c_str(), 1, nullptr, 0), QxSuccess);

  // Registering and removing are refused during an acquisition.
  StartAcquisition(standIn);
  EXPECT_EQ(_QxRegisterUserDataBuf("W", 1, nullptr, 0), QxAcquisitionActive);
  EXPECT_EQ(_QxUnregisterUserData("W"), QxAcquisitionActive);
}

// Each request meets a recorder of its own that leaves its hand-shake
// unanswered: an answer that may still come is waited for by every later
// request (of another kind until the bound for it), so one stalled request
// would stand in for the next one's time-out.
TEST_F(Sources, HandShakesNotServedInTimeReport8) {
  _QxSetTimeout(50);
  DebugCapture capture;
  {
    StandInProcess standIn;
    ASSERT_TRUE(standIn.ready());
    standIn.Must("noreset RegisterUserData");
    const auto desc = DescriptionArray({"a", "b", "c"});
    EXPECT_EQ(_QxRegisterUserDataBuf("Slow", 3, desc.data(), 0), QxTimeout);
    EXPECT_EQ(capture.Count("SorvikDll: Timeout in RegisterUserData function\n"), 1);
    // Nothing more is sent once a hand-shake was not taken.
    EXPECT_EQ(standIn.LogOf(kRegister).size(), 1u);
  }
  {
    StandInProcess standIn;
    ASSERT_TRUE(standIn.ready());
    standIn.Must("noreset UnregisterUserData");
    EXPECT_EQ(_QxUnregisterUserData("Slow"), QxTimeout);
  }
  {
    StandInProcess standIn;
    ASSERT_TRUE(standIn.ready());
    standIn.Must("noreset QueryRegDataSources");
    int32_t length = 0;
    EXPECT_EQ(_QxGetRegUserDataSources(&length, nullptr, nullptr, nullptr), QxTimeout);
    EXPECT_EQ(capture.Count("SorvikDll: Timeout in QxGetRegUserDataSources function\n"), 1);
  }
  {
    StandInProcess standIn;
    ASSERT_TRUE(standIn.ready());
    standIn.Must("noreset QueryRegDataDescription");
    int32_t length = 0;
    EXPECT_EQ(_QxGetRegUserDataDesc("Unknown", &length, nullptr), QxTimeout);
    EXPECT_EQ(standIn.LogOf("SORVIKQueryRegDataDescription").size(), 1u);
  }
}

// A recorder that announces more sources (or descriptions) than a listing
// can hold is not asked for them one round trip each: the query ends at
// once, however long the API time-out.
TEST_F(Sources, CountsBeyondWhatAListingHoldsAreRefused) {
  // Before the stand-in, so that it outlives the stand-in's threads.
  std::atomic<int> served{0};
  sim::RecorderStandIn recorder{sim::RecorderConfig{}};
  for (const char* event : {kSourcesQuery, kDescQuery}) {
    recorder.SetHandler(event, [&](sim::RequestContext& ctx) {
      ++served;
      ctx.WithDescriptor([](SharedMemoryDescriptor& d) {
        d.AttributeInt = INT32_MAX;
        std::strcpy(d.AttributeObject, "Endless");
      });
    });
  }
  ASSERT_TRUE(recorder.Open());
  _QxSetTimeout(600000);
  DebugCapture capture;
  int32_t length = 0;
  EXPECT_EQ(_QxGetRegUserDataSources(&length, nullptr, nullptr, nullptr), QxError);
  EXPECT_EQ(served.exchange(0), 1);
  EXPECT_EQ(capture.Count("SorvikDll: QxGetRegUserDataSources: recorder announced 2147483647 sources\n"), 1);
  EXPECT_EQ(_QxGetRegUserDataDesc("NoMutexHere", &length, nullptr), QxError);
  EXPECT_EQ(served.exchange(0), 1);
  EXPECT_EQ(capture.Count("SorvikDll: QxGetRegUserDataDesc: recorder announced 2147483647 descriptions\n"), 1);
}

// Every object name the platform made for `location`: in this namespace,
// one path component, the location's bytes encoded.
void ExpectObjectsInsideNamespace(const std::string& location) {
  const auto names = platform::ListNamespaceObjects();
  for (auto [kind, suffix] :
       {std::pair{platform::ObjectKind::kMutex, "Mutex"}, std::pair{platform::ObjectKind::kMapping, "SharedMemory"},
        std::pair{platform::ObjectKind::kMapping, "DescSharedMemory"}}) {
    const std::string shm = platform::ShmObjectName(kind, location + suffix);
    EXPECT_EQ(shm.find('/', 1), std::string::npos) << shm;
    EXPECT_EQ(shm.rfind("/" + TestNamespace(), 0), 0u) << shm;
    EXPECT_LE(shm.size(), 1 + TestNamespace().size() + 4 + 200u) << shm;
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), shm.substr(1))) << shm;
  }
}

TEST_F(Sources, LocationsAreNamesInsideTheNamespace) {
  StandInProcess standIn;
  ASSERT_TRUE(standIn.ready());
  // Registered through the recorder: each gets objects of its own.
  const std::vector<std::string> locations = {"b", "a/../b", "../../../etc/passwd", "..", "/", "with space%41"};
  for (size_t i = 0; i < locations.size(); ++i) {
    const char* loc = locations[i].c_str();
    const int32_t n = static_cast<int32_t>(i) + 1;
    ASSERT_EQ(_QxRegisterUserDataNoStore(loc, n, nullptr), QxSuccess) << loc;
    std::vector<double> values(static_cast<size_t>(n), static_cast<double>(i));
    EXPECT_EQ(_QxUpdateUserData(loc, n, values.data()), QxSuccess) << loc;
    ExpectObjectsInsideNamespace(locations[i]);
  }
  for (size_t i = 0; i < locations.size(); ++i) {
    int32_t n = 0;
    EXPECT_EQ(_QxQueryRegUserDataSize(locations[i].c_str(), &n), QxSuccess);
    EXPECT_EQ(n, static_cast<int32_t>(i) + 1) << locations[i];
    EXPECT_EQ(ReadAll(locations[i].c_str(), n), std::vector<double>(static_cast<size_t>(n), static_cast<double>(i)));
  }

  // 300 characters cannot travel through the mailbox, but as the name of
  // objects made by the serving side they work, shortened by the platform.
  const std::string longLoc(300, 'x');
  EXPECT_EQ(_QxRegisterUserDataNoStore(longLoc.c_str(), 1, nullptr), QxError);
  {
    auto values = platform::SharedMapping::Create(longLoc + "SharedMemory", 16);
    auto descs = platform::SharedMapping::Create(longLoc + "DescSharedMemory", 4 + 256);
    auto mutex = platform::NamedMutex::CreateOrOpen(longLoc + "Mutex");
    ASSERT_TRUE(values && descs && mutex);
    const double one = 1.0;
    std::memcpy(values->Map(), &one, sizeof one);
    const int32_t oneDesc = 1;
    char* d = static_cast<char*>(descs->Map());
    std::memcpy(d, &oneDesc, sizeof oneDesc);
    std::strcpy(d + 4, "long [1;2]");
  }
  const double v = 1.25;
  EXPECT_EQ(_QxUpdateUserData(longLoc.c_str(), 1, &v), QxSuccess);
  double back = 0;
  EXPECT_EQ(_QxReadRegUserData(longLoc.c_str(), 1, &back), QxSuccess);
  EXPECT_EQ(back, 1.25);
  double lo = 0, hi = 0;
  EXPECT_EQ(_QxGetRegUserDataTargetRange(longLoc.c_str(), 0, &lo, &hi), QxSuccess);
  EXPECT_EQ(hi, 2.0);
  int32_t count = 1;
  std::vector<char> desc(256);
  EXPECT_EQ(_QxGetRegUserDataDesc(longLoc.c_str(), &count, desc.data()), QxSuccess);
  EXPECT_EQ(DescriptionAt(desc, 0), "long [1;2]");
  ExpectObjectsInsideNamespace(longLoc);

  // Asking for a location that does not exist leaves no object behind.
  const size_t objects = platform::ListNamespaceObjects().size();
  int32_t n = 0;
  EXPECT_EQ(_QxQueryRegUserDataSize("../never", &n), QxFileNotFound);
  EXPECT_EQ(_QxUpdateUserData("../never", 1, &v), QxError);
  EXPECT_EQ(_QxSetRegUserDataTarget("../never", 0, 1.0, 0), QxError);
  EXPECT_EQ(platform::ListNamespaceObjects().size(), objects);
}

}  // namespace
}  // namespace sorvik::test
