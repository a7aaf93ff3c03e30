// The stand-in's texts: descriptor fields by name, request log lines,
// program options and line commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecorderProbe.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "recorder/DescriptorFields.h"
#include "recorder/RecorderNames.h"
#include "recorder/RequestLog.h"
#include "recorder/StandInCommands.h"

namespace sorvik::test {
namespace {

using namespace sorvik::sim;

// Copies a T out of d's raw bytes at a byte offset. memcpy needs no alignment, so layout can be
// checked by offset rather than by member name.
template <typename T>
T At(const SharedMemoryDescriptor& d, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&d) + offset, sizeof v);
  return v;
}

// The table covers every byte of the record but the padding, in order.
TEST(DescriptorFields, CoverTheWholeRecord) {
  // next is the first byte past the previous field. A field that overlaps or comes out of order
  // fails the EXPECT_GE.
  size_t next = 0;
  size_t covered = 0;
  for (const auto& f : DescriptorFields()) {
    EXPECT_GE(f.offset, next) << f.name;
    // Size is count times element width, and the default types use one byte per element; for
    // example, a 16-element double array takes 128 bytes.
    size_t size = f.count;
    switch (f.type) {
      case FieldType::kInt32:
      case FieldType::kUInt32:
      case FieldType::kFloat:
        size *= 4;
        break;
      case FieldType::kInt64:
      case FieldType::kUInt64:
      case FieldType::kDouble:
        size *= 8;
        break;
      case FieldType::kUInt16:
        size *= 2;
        break;
      default:
        break;
    }
    next = f.offset + size;
    covered += size;
  }
  // The last field must end exactly at the record's end, and the gaps between fields must add up
  // to four bytes.
  EXPECT_EQ(next, sizeof(SharedMemoryDescriptor));
  EXPECT_EQ(covered + 4, sizeof(SharedMemoryDescriptor)) << "only the bytes at 965 and 1665..1667 are padding";
}

// Values set by name land at the field's offset with the field's type;
// refused values leave the record as it was.
TEST(DescriptorFields, SetByName) {
  // Cases probe range edges: 4294967295 is the largest uint32, 65535 the largest uint16,
  // 2147483648 is one past int32's maximum, and 17 values overflow a 16-element array. A comma
  // list fills elements from the first, and a shorter list is accepted.
  struct Case {
    const char* field;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"NbrSamples", "-5", true},
      {"ProcessingLevel", "4294967295", true},
      {"SecondTof", "true", true},
      {"iCube", "65535", true},
      {"p[15]", "1.5", true},
      {"p2", "1,2.25", true},
      {"SampleInterval", "1e-9", true},
      {"AcquisitionLogTime", "18446744073709551615", true},
      {"AttributeName", std::string(127, 'n'), true},
      {"NbrSamples", "1.5", false},
      {"NbrSamples", "2147483648", false},
      {"iCube", "65536", false},
      {"SecondTof", "yes", false},
      {"p", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", false},
      {"SampleInterval", "1e39", false},
      {"TofPeriod", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.text);
    SharedMemoryDescriptor d;
    // Filling with 0x5A rather than zeros makes any stray write show in the memcmp after a refused
    // value.
    std::memset(&d, 0x5A, sizeof d);
    const SharedMemoryDescriptor before = d;
    // Every case name must resolve, including indexed names such as p[15].
    const auto ref = FindDescriptorField(c.field);
    ASSERT_TRUE(ref);
    std::string error;
    EXPECT_EQ(ParseDescriptorField(d, *ref, c.text, &error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    }
  }
  SharedMemoryDescriptor d{};
  auto set = [&](const char* f, const std::string& v) {
    ASSERT_TRUE(ParseDescriptorField(d, *FindDescriptorField(f), v));
  };
  set("NbrSamples", "-5");
  set("ProcessingLevel", "4294967295");
  set("SecondTof", "true");
  set("p[15]", "1.5");
  set("p2", "1,2.25");
  set("AcquisitionLogTime", "18446744073709551615");
  set("AttributeName", std::string(127, 'n'));
  // p starts at 184 with 8-byte elements, so p[15] lies at 184+120=304. p ends at 312, where p2's
  // two values land, at 312 and 320.
  EXPECT_EQ(At<int32_t>(d, 0), -5);
  EXPECT_EQ(At<uint32_t>(d, 1260), 4294967295u);
  // "true" is stored as the byte 1.
  EXPECT_EQ(At<uint8_t>(d, 452), 1);
  EXPECT_EQ(At<double>(d, 184 + 15 * 8), 1.5);
  EXPECT_EQ(At<double>(d, 312), 1.0);
  EXPECT_EQ(At<double>(d, 320), 2.25);
  EXPECT_EQ(At<uint64_t>(d, 1240), 18446744073709551615u);
  // 127 characters leave room for the terminator, while 128 are refused.
  EXPECT_EQ(std::strlen(d.AttributeName), 127u);
  EXPECT_FALSE(ParseDescriptorField(d, *FindDescriptorField("AttributeName"), std::string(128, 'n')));

  // Lookup refuses unknown names, indexes past the end, indexes on scalars, non-numeric indexes
  // and an unclosed bracket.
  for (const char* bad : {"Nope", "p[16]", "NbrSamples[0]", "p[x]", "p[1"}) {
    EXPECT_FALSE(FindDescriptorField(bad)) << bad;
  }
}

// Every field's text reads back to the same bytes.
TEST(DescriptorFields, FormatReadsBack) {
  SharedMemoryDescriptor d{};
  // n gives each field a distinct value, so a mix-up between fields shows in the final comparison.
  int n = 1;
  for (const auto& f : DescriptorFields()) {
    FieldRef ref{&f, std::nullopt};
    std::string value;
    switch (f.type) {
      case FieldType::kText:
        // Text values carry spaces, quotes and a byte above 0x7F, which formatting must keep.
        value = std::string(f.name) + " \"text\" \xB5";
        break;
      case FieldType::kFloat:
      case FieldType::kDouble:
        value = std::to_string(n) + ".1";
        break;
      case FieldType::kByte:
        value = "1";
        break;
      default:
        value = std::to_string(n);
        break;
    }
    // Each 16-element field gets tiny, huge and negative-exponent values, so the doubles must
    // format at full precision.
    if (f.count == 16) value = "0.1,-2.5e-7,1e300," + std::to_string(n);
    ASSERT_TRUE(ParseDescriptorField(d, ref, value)) << f.name;
    ++n;
  }
  SharedMemoryDescriptor copy{};
  for (const auto& f : DescriptorFields()) {
    FieldRef ref{&f, std::nullopt};
    // Each formatted text, parsed into a fresh record, must rebuild every byte.
    ASSERT_TRUE(ParseDescriptorField(copy, ref, FormatDescriptorField(d, ref))) << f.name;
  }
  EXPECT_EQ(std::memcmp(&d, &copy, sizeof d), 0);
  // Indexed elements format with 17 significant digits, so -2.5e-7 prints as its nearest double.
  EXPECT_EQ(FormatDescriptorField(d, "p[1]"), "-2.4999999999999999e-07");
}

TEST(RequestLine, ReadsBackWhatItWrote) {
  RequestRecord r;
  r.seq = 12;
  r.event = "SORVIKAddAttributeToDataFile";
  // The values hold spaces, quotes, backslashes, a newline, a high byte and an empty string, which
  // the line format must escape.
  r.fields = {{"AttributeObject", "/a b/\"c\"\\d"}, {"AcquisitionLogText", "line\nbreak \xB5"}, {"AttributeName", ""}};
  const std::string line = FormatRequestLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto back = ParseRequestLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seq, 12u);
  EXPECT_EQ(back->event, r.event);
  EXPECT_EQ(back->fields, r.fields);
  // Field tells an empty value apart from an absent field.
  EXPECT_EQ(back->Field("AttributeName"), "");
  EXPECT_FALSE(back->Field("Missing"));

  // These are refused: a wrong leading word, a non-numeric sequence, a missing event, an unquoted
  // value, an unterminated quote, an unknown escape, and a doubled space.
  for (const char* bad : {"ok log 3", "req x SORVIKStart", "req 1", "req 1 E a=b", "req 1 E a=\"b", "req 1 E a=\"\\q\"",
                          "req 1 E  a=\"b\""}) {
    EXPECT_FALSE(ParseRequestLine(bad)) << bad;
  }
}

TEST(StandInOptions, Parse) {
  StandInOptions o;
  std::string error;
  // An empty argument list is valid and keeps the default rate of 10.
  ASSERT_TRUE(ParseStandInOptions({}, &o, &error));
  EXPECT_EQ(o.config.bufferRate, 10.0);
  ASSERT_TRUE(ParseStandInOptions(
      {"--NbrSamples=5", "--SecondTof=1", "--rate=0", "--clean", "--start", "--NbrWaveforms=3", "--p[0]=2.5"}, &o,
      &error))
      << error;
  EXPECT_EQ(o.config.dims.nbrSamples, 5);
  EXPECT_TRUE(o.config.dims.secondTof);
  EXPECT_EQ(o.config.bufferRate, 0.0);
  EXPECT_TRUE(o.clean && o.start);
  // Field options outside the dims are kept as text pairs, in argument order.
  const std::vector<std::pair<std::string, std::string>> fields = {{"NbrWaveforms", "3"}, {"p[0]", "2.5"}};
  EXPECT_EQ(o.config.fields, fields);
  // These are refused: a bad rate, a bad field text, an out-of-range or negative count, a missing
  // "--", an empty name, and a SecondTof other than 0 or 1.
  for (const char* bad : {"--rate=-1", "--rate=x", "--ProcessingLevel=x", "--NbrBufs=70000", "--NbrSamples=-1", "bogus",
                          "--=3", "--SecondTof=2"}) {
    EXPECT_FALSE(ParseStandInOptions({bad}, &o, &error)) << bad;
  }
}

// Each command answers with one ok/err line; knobs reach the recorder.
TEST(StandInCommands, AnswerEachLine) {
  RecorderConfig config;
  config.dims.nbrSamples = 50;
  RecorderStandIn recorder(config);
  ASSERT_TRUE(recorder.Open());
  std::vector<std::string> out;
  // Every reply goes into out, which is cleared for each case.
  StandInCommands commands(recorder, [&](const std::string& line) { out.push_back(line); });
  struct Case {
    const char* line;
    const char* reply;  // prefix of the last line; null: no output
  };
  // The cases run in order and depend on each other. publish fails before start, status counts the
  // three fills published after start, and get NbrBufs reads what dims set. The value is kept
  // verbatim after the field name, double space included. Short event names are answered with
  // their full names.
  const Case cases[] = {
      {"", nullptr},
      {"# note", nullptr},
      {"publish", "err publish no acquisition"},
      {"set NbrWaveforms 4", "ok set NbrWaveforms"},
      {"get NbrWaveforms", "ok get NbrWaveforms 4"},
      {"set CurrentDataFileName a b  c", "ok set CurrentDataFileName"},
      {"get CurrentDataFileName", "ok get CurrentDataFileName a b  c"},
      {"set NbrWaveforms many", "err set"},
      {"get Nope", "err get unknown field Nope"},
      {"start", "ok start"},
      {"publish 3", "ok publish 3"},
      {"publish x", "err publish"},
      {"status", "ok status present=1 active=1 fills=3"},
      {"dims NbrBufs=2 SecondTof=1", "ok dims"},
      {"dims DaqMode=2", "err dims"},
      {"get NbrBufs", "ok get NbrBufs 2"},
      {"late StopDataAquisition 250", "ok late SORVIKStopDataAquisition 250"},
      {"noreset SORVIKCloseSorvikRecorder", "ok noreset SORVIKCloseSorvikRecorder on"},
      {"noreset Close maybe", "err noreset"},
      {"signal WaitForContinue on", "ok signal SORVIKWaitForContinue on"},
      {"hold mapbuffers 0", "ok hold SorvikDll_MapBuffers_Mutex"},
      {"crash now", "err crash"},
      {"frobnicate", "err frobnicate unknown command"},
      {"stop", "ok stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.clear();
    EXPECT_EQ(commands.Execute(c.line), StandInCommands::Next::kContinue);
    if (c.reply == nullptr) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_FALSE(out.empty());
      // rfind(prefix, 0) == 0 is a prefix test that matches only at position 0.
      EXPECT_EQ(out.back().rfind(c.reply, 0), 0u) << out.back();
    }
  }
  // The earlier "signal WaitForContinue on" must leave the named event set, as seen from a fresh
  // handle.
  EXPECT_TRUE(platform::NamedEvent::CreateOrOpen(kWaitForContinueEvent)->IsSet());
  out.clear();
  // quit is the only command here that asks to stop, and it closes the recorder.
  EXPECT_EQ(commands.Execute("quit"), StandInCommands::Next::kQuit);
  EXPECT_EQ(out.back(), "ok quit");
  EXPECT_FALSE(recorder.IsOpen());
}

}  // namespace
}  // namespace sorvik::test
