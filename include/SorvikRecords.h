// Records shared with the recorder SorvikRec and exchanged with callers.
//
// The layouts are the byte layouts of the named mappings: little-endian,
// natural alignment, no packing. Every offset is pinned by a static_assert
// so a change to a field can never silently move another one.
//
// The two flags `SecondTof` and `EnableVarNbrMemories` are one byte each in
// the mapping. They are declared as unsigned bytes (not bool) so that any
// byte value the recorder writes reads as a defined value; non-zero is true.
#ifndef SORVIK_RECORDS_H_
#define SORVIK_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SharedMemoryDescriptor {
  int32_t NbrSamples;
  int32_t NbrRawSamples;
  int32_t NbrPeaks;
  int32_t NbrWaveforms;
  int32_t NbrSegments;
  int32_t NbrBlocks;
  int32_t NbrMemories;
  int32_t NbrBufs;
  int32_t NbrWrites;
  int32_t NbrRuns;
  int32_t iWaveform;
  int32_t iSegment;
  int32_t iBlock;
  int32_t iMemory;
  int32_t iBuf;
  int32_t iWrite;
  int32_t iRun;
  int32_t TotalBufsRecorded;
  int32_t TotalBufsProcessed;
  int32_t TotalBufsWritten;
  int32_t OverallBufsProcessed;
  int32_t TotalNbrMemories;
  int32_t TotalMemoriesProcessed;
  uint32_t RawDataRecordedBuf1;
  uint32_t RawDataRecordedBuf2;
  uint32_t RawDataLastElementInBuffer1;
  uint32_t RawDataLastElementInBuffer2;
  uint32_t RawDataProcessedBuf1;
  uint32_t RawDataProcessedBuf2;
  uint32_t RawDataWrittenBuf1;
  uint32_t RawDataWrittenBuf2;
  float SampleInterval;
  int32_t TofPeriod;
  int32_t NbrCubes;
  int64_t BlockPeriod;
  int64_t BlockPulseDelay;
  int64_t BlockDelay;
  float SingleIonSignal;
  float SingleIonSignal2;
  int32_t MassCalibMode;
  int32_t MassCalibMode2;
  int32_t NbrMassCalibParams;
  int32_t NbrMassCalibParams2;
  double p[16];
  double p2[16];
  float R0;
  float dm;
  float m0;
  uint8_t SecondTof;
  char chIniFileName[256];
  char CurrentDataFileName[256];
  uint8_t Padding965;
  uint16_t iCube;
  int32_t DaqMode;
  int32_t AcquisitionMode;
  int32_t CombineMode;
  int32_t RecalibFreq;
  char AcquisitionLogText[256];
  uint64_t AcquisitionLogTime;
  uint64_t TimeZero;
  uint32_t Reserved;
  uint32_t ProcessingLevel;
  int32_t AttributeType;
  char AttributeObject[256];
  char AttributeName[128];
  int32_t AttributeInt;
  double AttributeDouble;
  uint8_t EnableVarNbrMemories;
  uint8_t Padding1665[3];
  int32_t NbrSteps;
  int32_t CurrentStepAtBuf;
  int32_t NbrMemoriesForCurrentStep;
} SharedMemoryDescriptor;

// One entry of the recorder's peak table "SORVIKSharedMemoryPeaks".
typedef struct PeakParameter {
  char label[64];
  float mass;
  float loMass;
  float hiMass;
} PeakParameter;

// Header at offset 0 of a buffer-array base mapping ("SORVIKSharedMemoryC1").
// dim2 is the number of index mappings, one per buffer.
typedef struct ShMemArrayHeader {
  uint32_t dim1;
  uint32_t dim2;
  uint32_t dim3;
} ShMemArrayHeader;

// Views handed to callers by _QxGetSharedMemory and _QxWaitForNewData.
// Valid while the library keeps the acquisition buffers mapped.
typedef struct SharedMemoryPointers {
  double* SumSpectrumView;
  double* SumSpectrum2View;
  float** TofBufferViews;
  float** TofBuffer2Views;
  float* PeakDataView;
  float* PeakData2View;
  double* BufTimesView;
  void* Spare7;
  void* Spare8;
  void* Spare9;
  void* Spare10;
  void* Spare11;
  void* Spare12;
} SharedMemoryPointers;

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#define SORVIK_OFFSET(f, o) static_assert(offsetof(SharedMemoryDescriptor, f) == (o), #f)
#else
#define SORVIK_OFFSET(f, o) _Static_assert(offsetof(SharedMemoryDescriptor, f) == (o), #f)
#endif
SORVIK_OFFSET(NbrSamples, 0);
SORVIK_OFFSET(NbrRawSamples, 4);
SORVIK_OFFSET(NbrPeaks, 8);
SORVIK_OFFSET(NbrWaveforms, 12);
SORVIK_OFFSET(NbrSegments, 16);
SORVIK_OFFSET(NbrBlocks, 20);
SORVIK_OFFSET(NbrMemories, 24);
SORVIK_OFFSET(NbrBufs, 28);
SORVIK_OFFSET(NbrWrites, 32);
SORVIK_OFFSET(NbrRuns, 36);
SORVIK_OFFSET(iWaveform, 40);
SORVIK_OFFSET(iSegment, 44);
SORVIK_OFFSET(iBlock, 48);
SORVIK_OFFSET(iMemory, 52);
SORVIK_OFFSET(iBuf, 56);
SORVIK_OFFSET(iWrite, 60);
SORVIK_OFFSET(iRun, 64);
SORVIK_OFFSET(TotalBufsRecorded, 68);
SORVIK_OFFSET(TotalBufsProcessed, 72);
SORVIK_OFFSET(TotalBufsWritten, 76);
SORVIK_OFFSET(OverallBufsProcessed, 80);
SORVIK_OFFSET(TotalNbrMemories, 84);
SORVIK_OFFSET(TotalMemoriesProcessed, 88);
SORVIK_OFFSET(RawDataRecordedBuf1, 92);
SORVIK_OFFSET(RawDataRecordedBuf2, 96);
SORVIK_OFFSET(RawDataLastElementInBuffer1, 100);
SORVIK_OFFSET(RawDataLastElementInBuffer2, 104);
SORVIK_OFFSET(RawDataProcessedBuf1, 108);
SORVIK_OFFSET(RawDataProcessedBuf2, 112);
SORVIK_OFFSET(RawDataWrittenBuf1, 116);
SORVIK_OFFSET(RawDataWrittenBuf2, 120);
SORVIK_OFFSET(SampleInterval, 124);
SORVIK_OFFSET(TofPeriod, 128);
SORVIK_OFFSET(NbrCubes, 132);
SORVIK_OFFSET(BlockPeriod, 136);
SORVIK_OFFSET(BlockPulseDelay, 144);
SORVIK_OFFSET(BlockDelay, 152);
SORVIK_OFFSET(SingleIonSignal, 160);
SORVIK_OFFSET(SingleIonSignal2, 164);
SORVIK_OFFSET(MassCalibMode, 168);
SORVIK_OFFSET(MassCalibMode2, 172);
SORVIK_OFFSET(NbrMassCalibParams, 176);
SORVIK_OFFSET(NbrMassCalibParams2, 180);
SORVIK_OFFSET(p, 184);
SORVIK_OFFSET(p2, 312);
SORVIK_OFFSET(R0, 440);
SORVIK_OFFSET(dm, 444);
SORVIK_OFFSET(m0, 448);
SORVIK_OFFSET(SecondTof, 452);
SORVIK_OFFSET(chIniFileName, 453);
SORVIK_OFFSET(CurrentDataFileName, 709);
SORVIK_OFFSET(Padding965, 965);
SORVIK_OFFSET(iCube, 966);
SORVIK_OFFSET(DaqMode, 968);
SORVIK_OFFSET(AcquisitionMode, 972);
SORVIK_OFFSET(CombineMode, 976);
SORVIK_OFFSET(RecalibFreq, 980);
SORVIK_OFFSET(AcquisitionLogText, 984);
SORVIK_OFFSET(AcquisitionLogTime, 1240);
SORVIK_OFFSET(TimeZero, 1248);
SORVIK_OFFSET(Reserved, 1256);
SORVIK_OFFSET(ProcessingLevel, 1260);
SORVIK_OFFSET(AttributeType, 1264);
SORVIK_OFFSET(AttributeObject, 1268);
SORVIK_OFFSET(AttributeName, 1524);
SORVIK_OFFSET(AttributeInt, 1652);
SORVIK_OFFSET(AttributeDouble, 1656);
SORVIK_OFFSET(EnableVarNbrMemories, 1664);
SORVIK_OFFSET(NbrSteps, 1668);
SORVIK_OFFSET(CurrentStepAtBuf, 1672);
SORVIK_OFFSET(NbrMemoriesForCurrentStep, 1676);
#undef SORVIK_OFFSET

#ifdef __cplusplus
static_assert(sizeof(SharedMemoryDescriptor) == 1680, "descriptor size");
static_assert(sizeof(PeakParameter) == 76, "peak record size");
static_assert(offsetof(PeakParameter, mass) == 64 && offsetof(PeakParameter, loMass) == 68 &&
                  offsetof(PeakParameter, hiMass) == 72,
              "peak record layout");
static_assert(sizeof(ShMemArrayHeader) == 12, "array header size");
static_assert(sizeof(SharedMemoryPointers) == 13 * sizeof(void*), "pointer set size");
#endif

#endif  // SORVIK_RECORDS_H_
