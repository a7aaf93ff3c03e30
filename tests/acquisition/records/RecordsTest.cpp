/*
 * Checks the byte layout of the shared records. Each descriptor field listed in the X-macro tables
 * gets a value no other field carries, the struct is copied to raw bytes, and each field is read
 * back at its listed offset and type. A per-byte coverage map shows that no two fields overlap and
 * that only four padding bytes stay uncovered. Separate tests check that flag bytes holding any
 * value read defined, and check the offsets of the peak record and the array header.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "SorvikRecords.h"

namespace {

// Scalar fields of the descriptor: name, offset in the mapping, stored type.
#define SORVIK_DESCRIPTOR_SCALARS(X)                                                                                   \
  X(NbrSamples, 0, int32_t)                                                                                            \
  X(NbrRawSamples, 4, int32_t)                                                                                         \
  X(NbrPeaks, 8, int32_t) X(NbrWaveforms, 12, int32_t) X(NbrSegments, 16, int32_t) X(NbrBlocks, 20, int32_t)           \
      X(NbrMemories, 24, int32_t) X(NbrBufs, 28, int32_t) X(NbrWrites, 32, int32_t) X(NbrRuns, 36, int32_t)            \
          X(iWaveform, 40, int32_t) X(iSegment, 44, int32_t) X(iBlock, 48, int32_t) X(iMemory, 52, int32_t) X(         \
              iBuf, 56, int32_t) X(iWrite, 60, int32_t) X(iRun, 64, int32_t) X(TotalBufsRecorded, 68, int32_t)         \
              X(TotalBufsProcessed, 72, int32_t) X(TotalBufsWritten, 76, int32_t) X(OverallBufsProcessed, 80, int32_t) \
                  X(TotalNbrMemories, 84, int32_t) X(TotalMemoriesProcessed, 88, int32_t)                              \
                      X(RawDataRecordedBuf1, 92, uint32_t) X(RawDataRecordedBuf2, 96, uint32_t)                        \
                          X(RawDataLastElementInBuffer1, 100, uint32_t) X(RawDataLastElementInBuffer2, 104, uint32_t)  \
                              X(RawDataProcessedBuf1, 108, uint32_t) X(RawDataProcessedBuf2, 112, uint32_t)            \
                                  X(RawDataWrittenBuf1, 116, uint32_t) X(RawDataWrittenBuf2, 120, uint32_t) X(         \
                                      SampleInterval, 124, float) X(TofPeriod, 128, int32_t) X(NbrCubes, 132, int32_t) \
                                      X(BlockPeriod, 136, int64_t) X(BlockPulseDelay, 144, int64_t) X(                 \
                                          BlockDelay, 152, int64_t) X(SingleIonSignal, 160, float)                     \
                                          X(SingleIonSignal2, 164, float) X(MassCalibMode, 168, int32_t) X(            \
                                              MassCalibMode2, 172, int32_t) X(NbrMassCalibParams, 176, int32_t)        \
                                              X(NbrMassCalibParams2, 180, int32_t) X(R0, 440, float) X(dm, 444, float) \
                                                  X(m0, 448, float) X(SecondTof, 452, uint8_t) X(iCube, 966, uint16_t) \
                                                      X(DaqMode, 968, int32_t) X(AcquisitionMode, 972, int32_t)        \
                                                          X(CombineMode, 976, int32_t) X(RecalibFreq, 980, int32_t) X( \
                                                              AcquisitionLogTime, 1240, uint64_t)                      \
                                                              X(TimeZero, 1248, uint64_t) X(Reserved, 1256, uint32_t)  \
                                                                  X(ProcessingLevel, 1260, uint32_t)                   \
                                                                      X(AttributeType, 1264, int32_t)                  \
                                                                          X(AttributeInt, 1652, int32_t)               \
                                                                              X(AttributeDouble, 1656, double) X(      \
                                                                                  EnableVarNbrMemories, 1664, uint8_t) \
                                                                                  X(NbrSteps, 1668, int32_t) X(        \
                                                                                      CurrentStepAtBuf, 1672, int32_t) \
                                                                                      X(NbrMemoriesForCurrentStep,     \
                                                                                        1676, int32_t)

// Text fields: name, offset, and size in bytes including the terminating NUL.
#define SORVIK_DESCRIPTOR_TEXTS(X) \
  X(chIniFileName, 453, 256)       \
  X(CurrentDataFileName, 709, 256) \
  X(AcquisitionLogText, 984, 256) X(AttributeObject, 1268, 256) X(AttributeName, 1524, 128)

// A value for field number k that no other field carries; every byte of an
// integer is k + 1, so a field read one byte off shows too.
template <typename T>
T Distinct(int k) {
  // Adding 0.25 keeps floating values exact, so exact comparison works; e.g. k = 3 gives 3.25.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(k) + static_cast<T>(0.25);
  } else {
    // The multiplier puts k + 1 into every byte, and the cast keeps the field's width; e.g. k = 2
    // gives 0x03030303 for int32_t and 0x03 for uint8_t. Using k + 1 keeps field 0 from matching
    // the zeroed background.
    return static_cast<T>(0x0101010101010101ull * static_cast<uint64_t>(k + 1));
  }
}

// Text of field number k filling `size` bytes with its terminating NUL.
std::string DistinctText(int k, size_t size) {
  // size - 1 characters leave the last byte for the NUL that c_str() supplies and the memcpy of
  // size bytes copies.
  std::string text(size - 1, ' ');
  // Letters cycle from 'A' shifted by k, e.g. k = 2 gives "CDEF…", so two fields swapped in the
  // table show a different first letter.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + (k + i) % 26);
  return text;
}

// Reads through memcpy because offsets such as 453 or 966 are not aligned for the type being read.
template <typename T>
T ReadAt(const unsigned char* raw, size_t offset) {
  T value;
  std::memcpy(&value, raw + offset, sizeof value);
  return value;
}

TEST(Records, DescriptorRoundTripAtDocumentedOffsets) {
  SharedMemoryDescriptor d;
  // Zeroing first makes the padding bytes in the raw copy deterministic.
  std::memset(&d, 0, sizeof d);
  int k = 0;
// The static_assert fails the build if a field's declared type differs from the table's type.
#define SET_SCALAR(field, offset, type)                           \
  static_assert(std::is_same_v<decltype(d.field), type>, #field); \
  d.field = Distinct<type>(k++);
  SORVIK_DESCRIPTOR_SCALARS(SET_SCALAR)
#define SET_TEXT(field, offset, size)               \
  static_assert(sizeof(d.field) == (size), #field); \
  std::memcpy(d.field, DistinctText(k++, size).c_str(), (size));
  SORVIK_DESCRIPTOR_TEXTS(SET_TEXT)
  for (int i = 0; i < 16; ++i) {
    // The 16-element p and p2 arrays are outside the macro tables, so they are set and checked by
    // hand.
    d.p[i] = 1000.5 + i;
    d.p2[i] = -2000.5 - i;
  }

  // 1680 bytes; the static_assert ties the buffer size to the descriptor's size.
  unsigned char raw[1680];
  static_assert(sizeof raw == sizeof d);
  std::memcpy(raw, &d, sizeof raw);

  std::vector<bool> covered(sizeof raw, false);
  // Marks each field's bytes; a byte that is already marked means two fields overlap.
  auto cover = [&](size_t offset, size_t size) {
    for (size_t i = offset; i < offset + size; ++i) {
      EXPECT_FALSE(covered[i]) << "byte " << i << " in two fields";
      covered[i] = true;
    }
  };
  k = 0;
// Reads each scalar from the raw bytes at its table offset and requires the value it was given.
#define CHECK_SCALAR(field, offset, type)                              \
  EXPECT_EQ(ReadAt<type>(raw, offset), Distinct<type>(k++)) << #field; \
  cover(offset, sizeof(type));
  SORVIK_DESCRIPTOR_SCALARS(CHECK_SCALAR)
#define CHECK_TEXT(field, offset, size)                                                                     \
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + (offset))), DistinctText(k++, size)) << #field; \
  EXPECT_EQ(raw[(offset) + (size)-1], 0) << #field;                                                         \
  cover(offset, size);
  SORVIK_DESCRIPTOR_TEXTS(CHECK_TEXT)
  for (int i = 0; i < 16; ++i) {
    // p spans 184 to 311 and p2 spans 312 to 439, 8 bytes per element.
    EXPECT_EQ(ReadAt<double>(raw, 184 + 8 * i), 1000.5 + i) << "p[" << i << "]";
    EXPECT_EQ(ReadAt<double>(raw, 312 + 8 * i), -2000.5 - i) << "p2[" << i << "]";
  }
  // 256 bytes cover both arrays, 2 × 16 × 8, and end at 440, where R0 begins.
  cover(184, 256);

  // Only the padding is left over, so the tables above name every field.
  std::vector<size_t> uncovered;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!covered[i]) uncovered.push_back(i);
  }
  // 965 follows CurrentDataFileName (709 + 256) ahead of the 2-byte iCube at 966. Bytes 1665 to
  // 1667 follow the one-byte EnableVarNbrMemories at 1664 ahead of NbrSteps at 1668.
  EXPECT_EQ(uncovered, (std::vector<size_t>{965, 1665, 1666, 1667}));
}

// Byte 452 is SecondTof and byte 1664 is EnableVarNbrMemories; 0x7F and 0x80 are neither 0 nor 1.
// Both are stored as uint8_t, so converting them to bool gives true.
TEST(Records, FlagBytesOfAnyValueReadDefined) {
  unsigned char raw[sizeof(SharedMemoryDescriptor)] = {};
  raw[452] = 0x7F;
  raw[1664] = 0x80;
  SharedMemoryDescriptor d;
  std::memcpy(&d, raw, sizeof d);
  const bool secondTof = d.SecondTof;
  const bool varMemories = d.EnableVarNbrMemories;
  EXPECT_TRUE(secondTof);
  EXPECT_TRUE(varMemories);
}

TEST(Records, PeakParameterAndArrayHeaderLayout) {
  // 63 characters plus the NUL fill the 64-byte label that ends where mass starts.
  const std::string label(63, 'm');
  PeakParameter peak;
  std::memset(&peak, 0x55, sizeof peak);
  std::memcpy(peak.label, label.c_str(), label.size() + 1);
  peak.mass = 28.5f;
  peak.loMass = 28.25f;
  peak.hiMass = 28.75f;
  unsigned char raw[76];
  static_assert(sizeof raw == sizeof peak);
  std::memcpy(raw, &peak, sizeof raw);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw)), label);
  EXPECT_EQ(raw[63], 0);
  EXPECT_EQ(ReadAt<float>(raw, 64), 28.5f);
  EXPECT_EQ(ReadAt<float>(raw, 68), 28.25f);
  EXPECT_EQ(ReadAt<float>(raw, 72), 28.75f);

  // Three 32-bit values that must sit at offsets 0, 4 and 8 in declaration order, 12 bytes in all.
  const ShMemArrayHeader header{7, 8, 9};
  unsigned char rawHeader[12];
  std::memcpy(rawHeader, &header, sizeof rawHeader);
  EXPECT_EQ(ReadAt<uint32_t>(rawHeader, 0), 7u);
  EXPECT_EQ(ReadAt<uint32_t>(rawHeader, 4), 8u);
  EXPECT_EQ(ReadAt<uint32_t>(rawHeader, 8), 9u);
}

}  // namespace
