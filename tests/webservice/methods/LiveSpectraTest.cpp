// The live-data methods over HTTP against the stand-in's deterministic data:
// every JSON type of a time-of-flight spectrum, the descriptor, the other
// readers, and the buffer selection (a negative index waits for the newest
// buffer; the most negative one is refused).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "QxToolDll.h"
#include "SorvikDll.h"
#include "SpectraService.h"
#include "api/ApiDispatcher.h"
#include "api/MethodTable.h"
#include "recorder/DescriptorFields.h"
#include "replies/ReplyBody.h"
#include "support/Base64Decode.h"
#include "support/HttpClient.h"
#include "support/Inflate.h"
#include "text/Latin1Text.h"

namespace sorvik::test {
namespace {

// The recorder options in kStandIn and the model in setup_ are both built from these constants, so
// both always describe the same layout.
constexpr int kSamples = 600;
constexpr int kSegments = 3;
constexpr int kBufs = 4;
constexpr int kWrites = 3;
constexpr int kPeaks = 10;
constexpr int kFills = 5;  // buffer 0 holds fill 4, buffers 1..3 fills 1..3

// The recorder is started with --rate=0, and the tests that use these options publish their fills
// through StartFilled.
const std::vector<std::string> kStandIn = {
    "--NbrSamples=" + std::to_string(kSamples), "--NbrSegments=" + std::to_string(kSegments),
    "--NbrBufs=" + std::to_string(kBufs),       "--NbrWrites=" + std::to_string(kWrites),
    "--NbrPeaks=" + std::to_string(kPeaks),     "--rate=0"};

class LiveSpectra : public SpectraService {
 protected:
  // Any extra options go after the defaults; the kFills fills are then published, which gives the
  // buffer contents described next to kFills.
  void StartFilled(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = kStandIn;
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(Start(args));
    Recorder("publish " + std::to_string(kFills));
  }

  // Built from the same constants as kStandIn, so its synthetic values are the ones the service
  // reads.
  const sim::SyntheticSetup setup_ = DefaultSetup(kSamples, kSegments, kBufs, kWrites, kPeaks);
};

// Calibration parameters of spectrum `which` (0 or 1) as the descriptor
// holds them.
std::vector<double> Params(const sim::SyntheticSetup& s, int which) {
  // Only the first two of the 16 calibration parameters are set; the rest stay 0.
  std::vector<double> p(16, 0.0);
  p[0] = s.calib[which][0];
  p[1] = s.calib[which][1];
  return p;
}

// Gives the mass of every sample index through QxToolDll's conversion with mode 0, the axis the
// service is expected to pair values with.
std::vector<double> MassAxis(const sim::SyntheticSetup& s, int which) {
  std::vector<double> p = Params(s, which);
  std::vector<double> axis(s.nbrSamples);
  for (int i = 0; i < s.nbrSamples; ++i) axis[i] = _QxTof2Mass(i, 0, p.data());
  return axis;
}

template <typename T>
std::vector<T> Decoded(const cJSON* object, const std::string& name, const char* dataType) {
  // A reply that lacks the string adds a failure and yields an empty vector, so the caller's
  // comparison fails instead of reading a null pointer.
  const cJSON* text = Member(object, name.c_str());
  EXPECT_TRUE(cJSON_IsString(text)) << name;
  if (!cJSON_IsString(text)) return {};
  const auto bytes = Base64Decode(text->valuestring);
  EXPECT_TRUE(bytes.has_value()) << name;
  // A failed decode becomes an empty byte string, and the element count is then checked against
  // the matching "_nElements" and "_dataType" members.
  const std::vector<T> values = ValuesOf<T>(bytes.value_or(""));
  EXPECT_EQ(cJSON_GetNumberValue(Member(object, (name + "_nElements").c_str())), static_cast<double>(values.size()));
  EXPECT_STREQ(cJSON_GetStringValue(Member(object, (name + "_dataType").c_str())), dataType);
  return values;
}

// The pairs of a JSON type 2 array as x values and y values.
void SplitPairs(const cJSON* pairs, std::vector<double>* x, std::vector<double>* y) {
  // Stops at the first element that is not a pair, so x and y always stay the same length.
  const cJSON* pair = nullptr;
  cJSON_ArrayForEach(pair, pairs) {
    const std::vector<double> xy = Numbers(pair);
    EXPECT_EQ(xy.size(), 2u);
    if (xy.size() != 2) return;
    x->push_back(xy[0]);
    y->push_back(xy[1]);
  }
}

template <typename T>
std::vector<double> Widened(const std::vector<T>& values) {
  // Each float widens to double exactly, so float expectations can be compared with JSON numbers
  // using plain equality.
  return std::vector<double>(values.begin(), values.end());
}

TEST_F(LiveSpectra, WholeTofBufferInEveryJsonType) {
  ASSERT_NO_FATAL_FAILURE(StartFilled());
  const int buf = 2;
  // Per the kFills comment, buffer 2 holds fill 2.
  const int64_t fill = sim::SyntheticLastFill(buf, kFills, kBufs);
  std::vector<float> expected;
  std::vector<double> expectedMass;
  const std::vector<double> axis = MassAxis(setup_, 0);
  for (int s = 0; s < kSegments; ++s) {
    // Segment-major order: all samples of segment 0, then segment 1, and so on; the mass axis
    // repeats once for each segment.
    for (int i = 0; i < kSamples; ++i) expected.push_back(sim::SyntheticTofValue(setup_, 0, s, i, fill));
    expectedMass.insert(expectedMass.end(), axis.begin(), axis.end());
  }

  const std::vector<std::string> head = {"method", "parameters"};
  const std::vector<std::string> tail = {"result", "resultText"};
  auto names = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE("JSON type " + std::to_string(type));
    // The segment arguments -1, -1 ask for the whole buffer, and the reply returns it segment by
    // segment rather than summed.
    ws::JsonPtr r = Call("QxGetTofSpectrumFromShMem", {"-1", "-1", std::to_string(buf), "true", std::to_string(type)});
    ASSERT_EQ(Result(r.get()), 4);
    switch (type) {
      case 0:
        EXPECT_EQ(MemberNames(r.get()), names({"data"}));
        // Type 0 is a plain array of numbers.
        EXPECT_EQ(Numbers(Member(r.get(), "data")), Widened(expected));
        break;
      case 1:
        EXPECT_EQ(MemberNames(r.get()), names({"data", "data_nElements", "data_dataType"}));
        // Type 1 is the same floats in base64, with a count member and a type member.
        EXPECT_EQ(Decoded<float>(r.get(), "data", "float"), expected);
        break;
      case 2: {
        EXPECT_EQ(MemberNames(r.get()), names({"data"}));
        std::vector<double> x, y;
        SplitPairs(Member(r.get(), "data"), &x, &y);
        EXPECT_EQ(y, Widened(expected));
        EXPECT_TRUE(NearlyEqual(x, expectedMass));  // the mass axis once per segment
        break;
      }
      case 3:
        EXPECT_EQ(MemberNames(r.get()),
                  names({"data", "data_nElements", "data_dataType", "mass", "mass_nElements", "mass_dataType"}));
        EXPECT_EQ(Decoded<float>(r.get(), "data", "float"), expected);
        // Type 3 adds the mass axis as base64 doubles next to the base64 data.
        EXPECT_EQ(Decoded<double>(r.get(), "mass", "double"), expectedMass);
        break;
    }
  }

  // The segment-range form, normalised: a buffer other than the one being
  // filled holds one waveform per segment here, so the factor is 1 / 2.
  ws::JsonPtr r = Call("QxGetTofSpectrumFromShMem", {"1", "2", "1", "true", "0"});
  ASSERT_EQ(Result(r.get()), 4);
  std::vector<double> range;
  for (int i = 0; i < kSamples; ++i) {
    float v = 0.0f;
    for (int s = 1; s <= 2; ++s) v = 0.5f * sim::SyntheticTofValue(setup_, 0, s, i, 1) + v;
    range.push_back(v);
  }
  EXPECT_EQ(Numbers(Member(r.get(), "data")), range);

  // Failures answer the status alone.
  r = Call("QxGetTofSpectrumFromShMem2", {"-1", "-1", "0", "false", "1"});
  EXPECT_EQ(MemberNames(r.get()), names({}));
  EXPECT_EQ(Result(r.get()), 6);
}

TEST_F(LiveSpectra, DescriptorHasEveryNamedFieldInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartFilled());
  // Latin-1 bytes in the log text; further down they must come back as their two-byte UTF-8 forms.
  Recorder(
      "set AcquisitionLogText TOF (\xB5s) at 20\xB0"
      "C");
  // The largest uint64 value, beyond the int64 range, is checked further down against its double
  // value.
  Recorder("set TimeZero 18446744073709551615");
  // This value is above the int32 range, so an unsigned field read as signed would show up.
  Recorder("set RawDataRecordedBuf1 4000000000");
  Recorder("set p[5] 0.125");
  Recorder("set SecondTof 1");
  Recorder("set BlockDelay -7");
  Recorder("set SingleIonSignal2 0.1");
  ws::JsonPtr r = Call("QxGetDescriptor");
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "result", "resultText", "data"}));
  const cJSON* data = Member(r.get(), "data");

  // The descriptor is also read straight from the library, so each JSON member can be checked
  // against the raw bytes at its offset.
  SharedMemoryDescriptor d{};
  ASSERT_EQ(_QxGetDescriptor(&d), 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
  std::vector<std::string> expectedNames;
  // DescriptorFields lists the name, offset, type and count of each field; the three skipped names
  // are not expected in the reply.
  for (const sim::DescriptorField& f : sim::DescriptorFields()) {
    const std::string name = f.name;
    if (name == "NbrCubes" || name == "iCube" || name == "Reserved") continue;
    expectedNames.push_back(name);
    const cJSON* item = Member(data, f.name);
    ASSERT_NE(item, nullptr) << name;
    const unsigned char* at = bytes + f.offset;
    // The value is copied out with memcpy, so fields at unaligned offsets can be read.
    auto read = [&](auto value) {
      std::memcpy(&value, at, sizeof value);
      return value;
    };
    switch (f.type) {
      case sim::FieldType::kText: {
        // strnlen is bounded by the field's length, so text that fills the field without a
        // terminator still stops at its end.
        const std::string text(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), f.count));
        EXPECT_STREQ(cJSON_GetStringValue(item), ws::Latin1ToUtf8(text).c_str()) << name;
        break;
      }
      case sim::FieldType::kByte:
        EXPECT_TRUE(cJSON_IsBool(item)) << name;
        EXPECT_EQ(cJSON_IsTrue(item), *at != 0) << name;
        break;
      case sim::FieldType::kDouble:
        // A double field with 16 elements is a parameter array and is compared element by element.
        if (f.count == 16) {
          std::vector<double> p(16);
          std::memcpy(p.data(), at, sizeof(double) * 16);
          EXPECT_TRUE(NearlyEqual(Numbers(item), p)) << name;
        } else {
          EXPECT_TRUE(Near(item->valuedouble, read(0.0))) << name;
        }
        break;
      case sim::FieldType::kFloat:
        EXPECT_TRUE(Near(item->valuedouble, static_cast<double>(read(0.0f)))) << name;
        break;
      case sim::FieldType::kInt32:
        EXPECT_TRUE(Near(item->valuedouble, read(int32_t{0}))) << name;
        break;
      case sim::FieldType::kUInt32:
        EXPECT_TRUE(Near(item->valuedouble, read(uint32_t{0}))) << name;
        break;
      case sim::FieldType::kInt64:
        EXPECT_TRUE(Near(item->valuedouble, static_cast<double>(read(int64_t{0})))) << name;
        break;
      case sim::FieldType::kUInt64:
        EXPECT_TRUE(Near(item->valuedouble, static_cast<double>(read(uint64_t{0})))) << name;
        break;
      case sim::FieldType::kUInt16:
        EXPECT_TRUE(Near(item->valuedouble, read(uint16_t{0}))) << name;
        break;
    }
  }
  // Checks the full list of names, which also fixes their order.
  EXPECT_EQ(MemberNames(data), expectedNames);
  EXPECT_TRUE(Near(Member(data, "TimeZero")->valuedouble, 18446744073709551615.0));
  EXPECT_STREQ(cJSON_GetStringValue(Member(data, "AcquisitionLogText")),
               "TOF (\xC2\xB5s) at 20\xC2\xB0"
               "C");
}

TEST_F(LiveSpectra, SumStickAxisProfileTimeAndPeaks) {
  ASSERT_NO_FATAL_FAILURE(StartFilled());
  const std::vector<double> axis = MassAxis(setup_, 0);

  // Sum spectrum, with its mass axis as pairs.
  ws::JsonPtr r = Call("QxGetSumSpectrumFromShMem", {"false", "2"});
  ASSERT_EQ(Result(r.get()), 4);
  std::vector<double> x, y, sum;
  SplitPairs(Member(r.get(), "data"), &x, &y);
  // The expected sum covers all kFills published fills.
  for (int i = 0; i < kSamples; ++i) sum.push_back(sim::SyntheticSumValue(setup_, 0, i, kFills));
  EXPECT_TRUE(NearlyEqual(y, sum));
  EXPECT_TRUE(NearlyEqual(x, axis));
  r = Call("QxGetSumSpectrumFromShMem2", {"false", "0"});  // no second spectrum
  EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "result", "resultText"}));

  // Sticks of segments 0..2 of buffer 3: intensities alone, then with masses.
  std::vector<double> sticks, masses;
  for (int k = 0; k < kPeaks; ++k) {
    float v = 0.0f;
    for (int s = 0; s < kSegments; ++s) v += sim::SyntheticPeakValue(0, k, s, 3);
    sticks.push_back(v);
    masses.push_back(sim::SyntheticPeak(k).mass);
  }
  // The arguments select segments 0 to 2 of buffer 3 with JSON type 0: the intensities alone.
  r = Call("QxGetStickSpectrumFromShMem", {"0", "2", "3", "0"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(MemberNames(Member(r.get(), "data")), std::vector<std::string>{"intensity"});
  EXPECT_EQ(Numbers(Member(Member(r.get(), "data"), "intensity")), sticks);
  // Type 2 pairs each peak's mass with its intensity, all inside data.intensity.
  r = Call("QxGetStickSpectrumFromShMem", {"0", "2", "3", "2"});
  x.clear();
  y.clear();
  SplitPairs(Member(Member(r.get(), "data"), "intensity"), &x, &y);
  EXPECT_EQ(y, sticks);
  EXPECT_TRUE(NearlyEqual(x, masses));
  // Type 3 returns intensity and mass as two base64 float arrays.
  r = Call("QxGetStickSpectrumFromShMem", {"0", "2", "3", "3"});
  EXPECT_EQ(Widened(Decoded<float>(Member(r.get(), "data"), "intensity", "float")), sticks);
  EXPECT_EQ(Widened(Decoded<float>(Member(r.get(), "data"), "mass", "float")), masses);

  // The x axis: the micro sign of the unit arrives as UTF-8; a pair type
  // has no x values to pair with and falls back to the plain form.
  std::vector<double> tofAxis;
  {
    std::vector<double> p = Params(setup_, 0);
    // t0 is the flight time at mass 0, and each sample's time is its offset from t0 times the
    // float sample interval converted to microseconds.
    const double t0 = _QxMass2Tof(0.0, 0, p.data());
    for (int i = 0; i < kSamples; ++i) tofAxis.push_back((i - t0) * (static_cast<double>(1e-9f) * 1e6));
  }
  // Axis type 2 gives the time axis; JSON type 2 has no pairs to make and falls back to plain
  // numbers.
  r = Call("QxGetSpecXaxisFromShMem", {"2", "0", "2"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(MemberNames(r.get()),
            (std::vector<std::string>{"method", "parameters", "axisLabel", "data", "result", "resultText"}));
  EXPECT_STREQ(cJSON_GetStringValue(Member(r.get(), "axisLabel")), "TOF (\xC2\xB5s)");
  EXPECT_TRUE(NearlyEqual(Numbers(Member(r.get(), "data")), tofAxis));
  r = Call("QxGetSpecXaxisFromShMem", {"1", "0", "3"});
  EXPECT_STREQ(cJSON_GetStringValue(Member(r.get(), "axisLabel")), "m/q (Th)");
  // Axis type 1 is the mass axis, and type 3 returns only data as base64 doubles, with no separate
  // mass member.
  EXPECT_EQ(Decoded<double>(r.get(), "data", "double"), axis);
  EXPECT_EQ(Member(r.get(), "mass"), nullptr);
  // Axis type 4 is refused with 6.
  EXPECT_EQ(Result(Call("QxGetSpecXaxisFromShMem", {"4", "0", "0"}).get()), 6);

  // Segment profiles of buffer 3: one peak, then the whole block.
  std::vector<double> profile, block;
  for (int s = 0; s < kSegments; ++s) {
    profile.push_back(sim::SyntheticPeakValue(0, 1, s, 3));
    for (int k = 0; k < kPeaks; ++k) block.push_back(sim::SyntheticPeakValue(0, k, s, 3));
  }
  // Peak 1 of buffer 3; here too JSON type 2 yields plain numbers.
  r = Call("QxGetSegmentProfileFromShMem", {"1", "3", "2"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(Numbers(Member(r.get(), "data")), profile);
  // -1 selects every peak, in segment-major order like block.
  r = Call("QxGetSegmentProfileFromShMem", {"-1", "3", "3"});
  EXPECT_EQ(Widened(Decoded<float>(r.get(), "data", "float")), block);
  EXPECT_EQ(Member(r.get(), "mass"), nullptr);

  // Buffer times: buffer 1 of write 0 (fill 1), buffer 0 of write 1 (fill 4).
  r = Call("QxGetBufTimeFromShMem", {"1", "0"});
  EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "data", "result", "resultText"}));
  EXPECT_EQ(Member(r.get(), "data")->valuedouble, sim::SyntheticBufTime(1));
  EXPECT_EQ(Member(Call("QxGetBufTimeFromShMem", {"0", "1"}).get(), "data")->valuedouble, sim::SyntheticBufTime(4));
  // Buffer 4 lies past the last buffer index, 3.
  EXPECT_EQ(Result(Call("QxGetBufTimeFromShMem", {"4", "0"}).get()), 6);

  // The peak table: one record, all of them, and one beyond.
  r = Call("QxGetPeakParameters", {"3"});
  ASSERT_EQ(Result(r.get()), 4);
  const PeakParameter third = sim::SyntheticPeak(3);
  EXPECT_EQ(MemberNames(Member(r.get(), "data")), (std::vector<std::string>{"label", "mass", "loMass", "hiMass"}));
  EXPECT_STREQ(cJSON_GetStringValue(Member(Member(r.get(), "data"), "label")), third.label);
  EXPECT_TRUE(Near(Member(Member(r.get(), "data"), "hiMass")->valuedouble, third.hiMass));
  r = Call("QxGetPeakParameters", {"-1"});
  ASSERT_EQ(Result(r.get()), 4);
  ASSERT_EQ(cJSON_GetArraySize(Member(r.get(), "data")), kPeaks);
  for (int k = 0; k < kPeaks; ++k) {
    const cJSON* peak = cJSON_GetArrayItem(Member(r.get(), "data"), k);
    EXPECT_STREQ(cJSON_GetStringValue(Member(peak, "label")), sim::SyntheticPeak(k).label);
    EXPECT_TRUE(Near(Member(peak, "mass")->valuedouble, sim::SyntheticPeak(k).mass));
  }
  // kPeaks is one past the last peak index.
  r = Call("QxGetPeakParameters", {std::to_string(kPeaks)});
  EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "result", "resultText"}));
  EXPECT_EQ(Result(r.get()), 6);
}

TEST_F(LiveSpectra, NegativeBufferIndexReadsTheNewestBuffer) {
  // No fills are published here; with --rate=25 data keeps arriving, so the tests cannot know
  // which fill is newest.
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=300", "--NbrSegments=2", "--NbrBufs=4", "--NbrPeaks=3", "--rate=25"}));
  const sim::SyntheticSetup setup = DefaultSetup(300, 2, 4, 5, 3);

  // Waits up to 5000 for a new buffer; the reply adds a "progress" member with the buffer and
  // write index.
  ws::JsonPtr r = Call("QxWaitForNewData", {"5000", "true"});
  ASSERT_EQ(Result(r.get()), 4);
  EXPECT_EQ(MemberNames(r.get()),
            (std::vector<std::string>{"method", "parameters", "result", "resultText", "progress"}));
  const cJSON* progress = Member(r.get(), "progress");
  EXPECT_EQ(MemberNames(progress), (std::vector<std::string>{"bufIndex", "writeIndex"}));
  EXPECT_GE(Member(progress, "bufIndex")->valuedouble, 0);
  EXPECT_LT(Member(progress, "bufIndex")->valuedouble, 4);
  EXPECT_GE(Member(progress, "writeIndex")->valuedouble, 0);

  // The whole newest buffer holds one fill's data.
  r = Call("QxGetTofSpectrumFromShMem", {"-1", "-1", "-5000", "false", "1"});
  ASSERT_EQ(Result(r.get()), 4);
  const std::vector<float> values = Decoded<float>(r.get(), "data", "float");
  ASSERT_EQ(values.size(), 600u);
  bool matched = false;
  // Peak heights depend on fill mod 8, as CountsTest notes, so trying fills 0 to 7 covers every
  // pattern the newest buffer can hold.
  for (int64_t fill = 0; fill < 8 && !matched; ++fill) {
    matched = true;
    for (int s = 0; s < 2 && matched; ++s) {
      for (int i = 0; i < 300 && matched; ++i)
        matched = values[s * 300 + i] == sim::SyntheticTofValue(setup, 0, s, i, fill);
    }
  }
  EXPECT_TRUE(matched);
  EXPECT_EQ(Result(Call("QxGetStickSpectrumFromShMem", {"0", "1", "-5000", "0"}).get()), 4);
  EXPECT_EQ(Result(Call("QxGetSegmentProfileFromShMem", {"-1", "-5000", "0"}).get()), 4);

  // The most negative index has no wait time to give: refused at once.
  for (const std::string method : {"QxGetTofSpectrumFromShMem", "QxGetStickSpectrumFromShMem"}) {
    // The two methods take different numbers of arguments, so each gets its own list with INT_MIN
    // in the buffer place.
    const std::vector<std::string> params = method == "QxGetTofSpectrumFromShMem"
                                                ? std::vector<std::string>{"0", "0", "-2147483648", "false", "0"}
                                                : std::vector<std::string>{"0", "0", "-2147483648", "0"};
    r = Call(method, params);
    EXPECT_EQ(MemberNames(r.get()), (std::vector<std::string>{"method", "parameters", "result", "resultText"}));
    EXPECT_EQ(Result(r.get()), 6) << method;
  }
  // -2147483648 is INT_MIN; its magnitude does not fit in an int, so it cannot become a wait time.
  EXPECT_EQ(Result(Call("QxGetSegmentProfileFromShMem", {"0", "-2147483648", "0"}).get()), 6);
  EXPECT_EQ(Result(Call("WsGetCounts", {"-2147483648", "[]"}).get()), 6);
}

// Base64 replies large enough to be made while they are sent: over HTTP,
// compact and formatted, each is the text printed in process (every byte
// of it) and holds the stand-in's values (read with a decoder of the
// test's own); compressed, it inflates to the same text. A client that
// leaves in the middle of one stops it without harm to the next.
TEST_F(LiveSpectra, LargeBase64RepliesAreTheWholeTextWhileMadeAsSent) {
  // 3 × 40000 floats are 480000 bytes, or 640000 base64 characters, so each reply is large.
  constexpr int kLargeSamples = 40000;
  ASSERT_NO_FATAL_FAILURE(Start({"--NbrSamples=" + std::to_string(kLargeSamples), "--NbrSegments=3", "--NbrBufs=2",
                                 "--NbrWrites=2", "--NbrPeaks=3", "--rate=0"}));
  Recorder("publish 2");
  const sim::SyntheticSetup setup = DefaultSetup(kLargeSamples, 3, 2, 2, 3);
  std::vector<float> expected;
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < kLargeSamples; ++i) expected.push_back(sim::SyntheticTofValue(setup, 0, s, i, 0));
  }
  // The method table is built before calling DispatchApiMethod in process to print the reference
  // text.
  ws::BuildMethodTable();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/Sorvik?method=QxGetTofSpectrumFromShMem";
  for (const int type : {1, 3}) {
    for (const bool pretty : {false, true}) {
      SCOPED_TRACE("JSON type " + std::to_string(type) + (pretty ? ", formatted" : ""));
      const std::vector<std::string> params = {"-1", "-1", "0", "false", std::to_string(type)};
      ws::JsonPtr local(cJSON_CreateObject());
      ws::DispatchApiMethod("QxGetTofSpectrumFromShMem", params, local.get());
      std::string printed;
      ASSERT_TRUE(ws::PrintJson(local.get(), pretty, &printed));
      const std::string url =
          base + "&p1=-1&p2=-1&p3=0&p4=false&p5=" + std::to_string(type) + (pretty ? "&JSON=pretty" : "");
      const auto plain = HttpGet(url);
      ASSERT_TRUE(plain.has_value());
      // Even when the reply is made while it is sent, the declared length must match the full
      // text.
      EXPECT_EQ(plain->Header("Content-Length"), std::to_string(printed.size()));
      // The comparison uses ASSERT_TRUE on == rather than EXPECT_EQ, so a failure reports only the
      // first differing offset and does not print hundreds of kilobytes.
      ASSERT_TRUE(plain->body == printed)
          << "first difference at "
          << std::mismatch(printed.begin(), printed.end(), plain->body.begin()).first - printed.begin();
      ws::JsonPtr parsed(cJSON_Parse(plain->body.c_str()));
      EXPECT_EQ(Decoded<float>(parsed.get(), "data", "float"), expected);
      // In zlib, 31 (15 + 16) expects a gzip wrapper and -15 expects raw deflate data.
      for (const auto& [encoding, windowBits] : {std::pair{"gzip", 31}, std::pair{"deflate", -15}}) {
        const auto packed = HttpGet(url, {std::string("Accept-Encoding: ") + encoding});
        ASSERT_TRUE(packed.has_value());
        bool ok = false;
        EXPECT_TRUE(Inflate(packed->body, windowBits, &ok) == printed) << encoding;
        EXPECT_TRUE(ok) << encoding;
      }
    }
  }

  // A client that reads the head and a little, then goes.
  for (int i = 0; i < 3; ++i) {
    // A raw socket is used so the test controls exactly how the connection ends.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /Sorvik?method=QxGetTofSpectrumFromShMem&p1=-1&p2=-1&p3=0&p4=false&p5=3 HTTP/1.1\r\nHost: x\r\n\r\n";
    // MSG_NOSIGNAL stops a broken connection from raising SIGPIPE in the test process.
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char some[4096];
    // At least part of the reply has to arrive, so the service is in the middle of sending when
    // the socket goes.
    EXPECT_GT(recv(fd, some, sizeof some, 0), 0);
    // Reset, not a graceful close, so the service's next write fails.
    const linger reset{1, 0};
    // A linger time of 0 makes close send a reset instead of a normal FIN.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
  // The service survived all three abandoned replies.
  EXPECT_TRUE(ServiceAlive());
  // A full request after the resets still gets the complete data.
  const std::string again = CallText("QxGetTofSpectrumFromShMem", {"-1", "-1", "0", "false", "1"});
  ws::JsonPtr parsed(cJSON_Parse(again.c_str()));
  EXPECT_EQ(Decoded<float>(parsed.get(), "data", "float"), expected);
}

}  // namespace
}  // namespace sorvik::test
