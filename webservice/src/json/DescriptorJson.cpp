/*
 * Turns the recorder's shared descriptor into the "data" object of a reply, with one member per
 * field. The macro below names each member by stringizing its field, and the AddField overload
 * picked by the field's type decides how the value is written. The order of the calls is the order
 * of the members in the reply.
 */
#include "json/DescriptorJson.h"

#include <cstring>
#include <string_view>

#include "json/JsonReply.h"

namespace sorvik::ws {
namespace {

// Picked for fixed char arrays. N is the array's size, so strnlen stops at the first NUL or at the
// end of the field, whichever comes first. AddText then converts the text from Latin-1.
template <size_t N>
void AddField(cJSON* data, const char* name, const char (&text)[N]) {
  // The recorder may leave a field without its NUL; read no further than
  // the field.
  AddText(data, name, std::string_view(text, strnlen(text, N)));
}

// Takes every numeric field; integer fields are converted to double on the way in.
void AddField(cJSON* data, const char* name, double value) { cJSON_AddNumberToObject(data, name, value); }

// A flag is stored as a byte, and any non-zero value counts as true.
void AddFlag(cJSON* data, const char* name, uint8_t value) { cJSON_AddBoolToObject(data, name, value != 0); }

void AddParams(cJSON* data, const char* name, const double (&values)[16]) {
  cJSON* array = cJSON_CreateDoubleArray(values, 16);
  // The array is deleted when it cannot be attached, so it does not leak; when it cannot be made
  // at all, the member is simply left out.
  if (array != nullptr && !cJSON_AddItemToObject(data, name, array)) cJSON_Delete(array);
}

}  // namespace

void AddDescriptorToJson(const SharedMemoryDescriptor& d, cJSON* reply) {
  cJSON* data = cJSON_AddObjectToObject(reply, "data");
  // When "data" cannot be created, nothing is added and the reply goes out without it.
  if (data == nullptr) return;
// #f makes the member name exactly the field name, so renaming a field renames the JSON member
// too.
#define SORVIK_FIELD(f) AddField(data, #f, d.f)
  SORVIK_FIELD(NbrSamples);
  SORVIK_FIELD(NbrRawSamples);
  SORVIK_FIELD(NbrPeaks);
  SORVIK_FIELD(NbrWaveforms);
  SORVIK_FIELD(NbrSegments);
  SORVIK_FIELD(NbrBlocks);
  SORVIK_FIELD(NbrMemories);
  SORVIK_FIELD(NbrBufs);
  SORVIK_FIELD(NbrWrites);
  SORVIK_FIELD(NbrRuns);
  SORVIK_FIELD(iWaveform);
  SORVIK_FIELD(iSegment);
  SORVIK_FIELD(iBlock);
  SORVIK_FIELD(iMemory);
  SORVIK_FIELD(iBuf);
  SORVIK_FIELD(iWrite);
  SORVIK_FIELD(iRun);
  SORVIK_FIELD(TotalBufsRecorded);
  SORVIK_FIELD(TotalBufsProcessed);
  SORVIK_FIELD(TotalBufsWritten);
  SORVIK_FIELD(OverallBufsProcessed);
  SORVIK_FIELD(TotalNbrMemories);
  SORVIK_FIELD(TotalMemoriesProcessed);
  SORVIK_FIELD(RawDataRecordedBuf1);
  SORVIK_FIELD(RawDataRecordedBuf2);
  SORVIK_FIELD(RawDataLastElementInBuffer1);
  SORVIK_FIELD(RawDataLastElementInBuffer2);
  SORVIK_FIELD(RawDataProcessedBuf1);
  SORVIK_FIELD(RawDataProcessedBuf2);
  SORVIK_FIELD(RawDataWrittenBuf1);
  SORVIK_FIELD(RawDataWrittenBuf2);
  SORVIK_FIELD(SampleInterval);
  SORVIK_FIELD(TofPeriod);
  SORVIK_FIELD(BlockPeriod);
  SORVIK_FIELD(BlockPulseDelay);
  SORVIK_FIELD(BlockDelay);
  SORVIK_FIELD(SingleIonSignal);
  SORVIK_FIELD(SingleIonSignal2);
  SORVIK_FIELD(MassCalibMode);
  SORVIK_FIELD(MassCalibMode2);
  SORVIK_FIELD(NbrMassCalibParams);
  SORVIK_FIELD(NbrMassCalibParams2);
  // The 16 calibration parameters of each spectrum go out as one array each rather than through
  // AddField.
  AddParams(data, "p", d.p);
  AddParams(data, "p2", d.p2);
  SORVIK_FIELD(R0);
  SORVIK_FIELD(dm);
  SORVIK_FIELD(m0);
  // Flag fields must go through AddFlag, because the double overload would accept them and write 0
  // or 1 as a number.
  AddFlag(data, "SecondTof", d.SecondTof);
  SORVIK_FIELD(chIniFileName);
  SORVIK_FIELD(CurrentDataFileName);
  SORVIK_FIELD(DaqMode);
  SORVIK_FIELD(AcquisitionMode);
  SORVIK_FIELD(CombineMode);
  SORVIK_FIELD(RecalibFreq);
  SORVIK_FIELD(AcquisitionLogText);
  SORVIK_FIELD(AcquisitionLogTime);
  SORVIK_FIELD(TimeZero);
  SORVIK_FIELD(ProcessingLevel);
  SORVIK_FIELD(AttributeType);
  SORVIK_FIELD(AttributeObject);
  SORVIK_FIELD(AttributeName);
  SORVIK_FIELD(AttributeInt);
  SORVIK_FIELD(AttributeDouble);
  AddFlag(data, "EnableVarNbrMemories", d.EnableVarNbrMemories);
  SORVIK_FIELD(NbrSteps);
  SORVIK_FIELD(CurrentStepAtBuf);
  SORVIK_FIELD(NbrMemoriesForCurrentStep);
#undef SORVIK_FIELD
}

}  // namespace sorvik::ws
