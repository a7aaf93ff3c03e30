// The descriptor as JSON: every named field in field order with its value,
// without NbrCubes, iCube, Reserved and the padding; texts bounded by their
// field and converted to UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/DescriptorJson.h"
#include "json/JsonReply.h"

namespace sorvik::ws {
namespace {

// The whole list is compared with the child names of "data", so an encoder that adds, drops or
// reorders a member fails the test, and gtest prints both lists.
const std::vector<std::string> kFieldOrder = {"NbrSamples",
                                              "NbrRawSamples",
                                              "NbrPeaks",
                                              "NbrWaveforms",
                                              "NbrSegments",
                                              "NbrBlocks",
                                              "NbrMemories",
                                              "NbrBufs",
                                              "NbrWrites",
                                              "NbrRuns",
                                              "iWaveform",
                                              "iSegment",
                                              "iBlock",
                                              "iMemory",
                                              "iBuf",
                                              "iWrite",
                                              "iRun",
                                              "TotalBufsRecorded",
                                              "TotalBufsProcessed",
                                              "TotalBufsWritten",
                                              "OverallBufsProcessed",
                                              "TotalNbrMemories",
                                              "TotalMemoriesProcessed",
                                              "RawDataRecordedBuf1",
                                              "RawDataRecordedBuf2",
                                              "RawDataLastElementInBuffer1",
                                              "RawDataLastElementInBuffer2",
                                              "RawDataProcessedBuf1",
                                              "RawDataProcessedBuf2",
                                              "RawDataWrittenBuf1",
                                              "RawDataWrittenBuf2",
                                              "SampleInterval",
                                              "TofPeriod",
                                              "BlockPeriod",
                                              "BlockPulseDelay",
                                              "BlockDelay",
                                              "SingleIonSignal",
                                              "SingleIonSignal2",
                                              "MassCalibMode",
                                              "MassCalibMode2",
                                              "NbrMassCalibParams",
                                              "NbrMassCalibParams2",
                                              "p",
                                              "p2",
                                              "R0",
                                              "dm",
                                              "m0",
                                              "SecondTof",
                                              "chIniFileName",
                                              "CurrentDataFileName",
                                              "DaqMode",
                                              "AcquisitionMode",
                                              "CombineMode",
                                              "RecalibFreq",
                                              "AcquisitionLogText",
                                              "AcquisitionLogTime",
                                              "TimeZero",
                                              "ProcessingLevel",
                                              "AttributeType",
                                              "AttributeObject",
                                              "AttributeName",
                                              "AttributeInt",
                                              "AttributeDouble",
                                              "EnableVarNbrMemories",
                                              "NbrSteps",
                                              "CurrentStepAtBuf",
                                              "NbrMemoriesForCurrentStep"};

// Every int32 field holds its offset / 4 + 1; the other fields are set below.
SharedMemoryDescriptor DistinctDescriptor() {
  // Left uninitialized on purpose: the memset below gives every byte, padding included, a defined
  // value before any field is set.
  SharedMemoryDescriptor d;
  std::memset(&d, 0x7A, sizeof d);  // texts without NUL, padding non-zero
  // Views the descriptor as consecutive int32 words, so the byte offsets listed below become word
  // indices by dividing by 4.
  auto* words = reinterpret_cast<int32_t*>(&d);
  // These are the byte offsets of the descriptor's int32 fields. If the struct layout moves a
  // field, that field keeps the 0x7A fill, and the number checks below then fail.
  for (size_t off : {0,  4,  8,  12, 16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,   60,   64,   68,   72,
                     76, 80, 84, 88, 128, 132, 168, 172, 176, 180, 968, 972, 976, 980, 1264, 1652, 1668, 1672, 1676}) {
    // Each value is its word index plus one, so no field is 0. For example, offset 88 is word 22,
    // which holds 23 and is what TotalMemoriesProcessed expects; offset 1676 gives 420 for
    // NbrMemoriesForCurrentStep.
    words[off / 4] = static_cast<int32_t>(off / 4 + 1);
  }
  // 4000000000 is above INT32_MAX, so reading 4000000000.0 back shows the field is written as
  // unsigned rather than wrapped to a negative value.
  d.RawDataRecordedBuf1 = 4000000000u;
  d.RawDataRecordedBuf2 = 2;
  d.RawDataLastElementInBuffer1 = 3;
  d.RawDataLastElementInBuffer2 = 4;
  d.RawDataProcessedBuf1 = 5;
  d.RawDataProcessedBuf2 = 6;
  d.RawDataWrittenBuf1 = 7;
  d.RawDataWrittenBuf2 = 8;
  d.SampleInterval = 0.5f;
  // Both negative and beyond 32 bits, so the check shows a signed 64-bit field is carried whole.
  d.BlockPeriod = -5000000000LL;
  d.BlockPulseDelay = 11;
  d.BlockDelay = 12;
  d.SingleIonSignal = 1.25f;
  d.SingleIonSignal2 = 2.5f;
  // Gives every calibration slot a distinct value; p[15] = 15.5 and p2[3] = -3 are checked below,
  // and both arrays must have exactly 16 items.
  for (int i = 0; i < 16; ++i) {
    d.p[i] = i + 0.5;
    d.p2[i] = -i;
  }
  d.R0 = 3.0f;
  d.dm = 4.0f;
  d.m0 = 5.0f;
  // 2 is neither 0 nor 1, yet the field must read back as JSON true, so any non-zero value counts
  // as true.
  d.SecondTof = 2;
  std::strcpy(d.chIniFileName, "C:\\a\\b.ini");
  // An empty text must come out as "" and not be dropped.
  std::strcpy(d.CurrentDataFileName, "");
  // iCube and Reserved get values that would show up in the name list if they were ever written.
  d.iCube = 77;
  // \xB5 is one byte here and must appear as the two-byte UTF-8 sequence \xC2\xB5 in the reply.
  std::strcpy(d.AcquisitionLogText, "TOF (\xB5s)");
  d.AcquisitionLogTime = 18446744073709549568ULL;  // 2^64 - 2048, exact as a double
  d.TimeZero = 9;
  d.Reserved = 99;
  d.ProcessingLevel = 4;
  // AttributeObject keeps the 0x7A fill: no NUL within the field.
  std::strcpy(d.AttributeName, "name");
  // -0.125 is exact in binary, so an exact equality check is valid.
  d.AttributeDouble = -0.125;
  // Zero must read back as JSON false, the counterpart of the SecondTof case.
  d.EnableVarNbrMemories = 0;
  return d;
}

TEST(DescriptorJson, EveryNamedFieldInOrder) {
  const SharedMemoryDescriptor d = DistinctDescriptor();
  JsonPtr reply(cJSON_CreateObject());
  AddDescriptorToJson(d, reply.get());
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(reply.get(), "data");
  ASSERT_TRUE(cJSON_IsObject(data));

  std::vector<std::string> names;
  // Walks the object's children in insertion order; each child's string is its key, which makes
  // the order checkable.
  for (const cJSON* item = data->child; item != nullptr; item = item->next) names.push_back(item->string);
  EXPECT_EQ(names, kFieldOrder);

  // valuedouble is cJSON's double form of a number, so integer fields are compared as doubles, and
  // the 64-bit values below must be exact doubles.
  const auto number = [&](const char* name) { return cJSON_GetObjectItemCaseSensitive(data, name)->valuedouble; };
  const auto text = [&](const char* name) {
    return std::string(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(data, name)));
  };
  EXPECT_EQ(number("NbrSamples"), 1);
  EXPECT_EQ(number("TotalMemoriesProcessed"), 23);
  EXPECT_EQ(number("RawDataRecordedBuf1"), 4000000000.0);
  EXPECT_EQ(number("SampleInterval"), 0.5);
  EXPECT_EQ(number("TofPeriod"), 33);
  EXPECT_EQ(number("BlockPeriod"), -5000000000.0);
  EXPECT_EQ(number("MassCalibMode2"), 44);
  EXPECT_EQ(number("NbrMassCalibParams2"), 46);
  EXPECT_EQ(number("AcquisitionLogTime"), 18446744073709549568.0);
  EXPECT_EQ(number("NbrMemoriesForCurrentStep"), 420);
  EXPECT_EQ(number("AttributeDouble"), -0.125);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(data, "SecondTof")));
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(data, "EnableVarNbrMemories")));

  const cJSON* p = cJSON_GetObjectItemCaseSensitive(data, "p");
  const cJSON* p2 = cJSON_GetObjectItemCaseSensitive(data, "p2");
  ASSERT_EQ(cJSON_GetArraySize(p), 16);
  ASSERT_EQ(cJSON_GetArraySize(p2), 16);
  EXPECT_EQ(cJSON_GetArrayItem(p, 15)->valuedouble, 15.5);
  EXPECT_EQ(cJSON_GetArrayItem(p2, 3)->valuedouble, -3.0);

  EXPECT_EQ(text("chIniFileName"), "C:\\a\\b.ini");
  EXPECT_EQ(text("CurrentDataFileName"), "");
  EXPECT_EQ(text("AcquisitionLogText"), "TOF (\xC2\xB5s)");
  // The field has no NUL and keeps its 0x7A fill, which is 'z'. The text therefore ends where the
  // field ends: 256 characters, with nothing read past the field.
  EXPECT_EQ(text("AttributeObject"), std::string(256, 'z'));
  EXPECT_EQ(text("AttributeName"), "name");
}

}  // namespace
}  // namespace sorvik::ws
