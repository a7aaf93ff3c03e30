// Live data readers: copies out of the recorder's acquisition buffers into
// caller-owned arrays (sum, time-of-flight and stick spectra, the x axis,
// segment profiles, buffer times and peak-table records).
//
// Every reader works on a per-call DescriptorSnapshot for the dimensions and
// loop indices, and copies while holding the buffers mapped
// (UpdateThread::BufferUse). Every copy is bounded by the mapped size of the
// view it reads and by the number of views of a buffer array, never by the
// descriptor's counts alone: a copy that would leave its view is refused with
// QxError and the caller's array stays untouched.
//
// Nor does a reader write more into a caller array than the descriptor last
// handed to the calling thread (_QxGetDescriptor, _QxWaitForNewData) implies,
// the array having been sized by it: when the recorder grew since, it refuses
// with QxError, "recorder dimensions changed since the caller's descriptor"
// (the x axis without a line), and writes nothing. A thread that never got a
// descriptor is not checked (CallerDimensions.h).
//
// The spectrum readers (sum, time-of-flight, stick) copy under the named
// mutex "SorvikDll_MapBuffers_Mutex", waited for 500 ms, so that their
// copies and every request of every client process never overlap.
//
// Statuses are QxRetVal codes: QxRecorderNotRunning, QxAcquisitionInactive,
// QxSuccess, QxError, QxOutOfBounds, QxNoData. Each failure of the readers that
// log writes one line "SorvikDll::<export name without '_'>: <text>\n".
//
// Thread-safety: every function may be called from any thread at once.
#ifndef SORVIK_ACQUISITION_LIVE_READERS_H_
#define SORVIK_ACQUISITION_LIVE_READERS_H_

#include <cstdint>
#include <optional>

#include "SorvikRecords.h"

namespace sorvik::acquisition {

// Which time-of-flight spectrum a reader works on.
enum class Spectrum : int { kFirst = 0, kSecond = 1 };

// The number of waveforms the sum spectrum holds so far (the loop indices of
// `d` read as one running count, plus 1). nullopt when the count overflows
// 32-bit signed arithmetic or is below 1: the sum cannot be normalised then.
std::optional<int32_t> SumSpectrumCount(const SharedMemoryDescriptor& d);
// The number of waveforms one segment of buffer `bufIndex` holds: counted
// from the loop indices for the buffer being filled (iBuf), else the full
// NbrCubes * NbrMemories * NbrBlocks * NbrWaveforms. nullopt as above.
std::optional<int32_t> TofSpectrumCount(const SharedMemoryDescriptor& d, int32_t bufIndex);

// _QxGetSumSpectrumFromShMem(2): NbrSamples doubles into `spectrum`, each
// multiplied by 1 / SumSpectrumCount() when `normalize`. QxNoData below
// processing level 2; QxError when the view is absent or too small, or the
// count is unusable.
int32_t GetSumSpectrum(Spectrum which, double* spectrum, bool normalize);

// _QxGetTofSpectrumFromShMem(2). segStart = segEnd = -1 (first spectrum only):
// the whole buffer, NbrSegments * NbrSamples floats as stored. Otherwise
// NbrSamples floats, each the sum over segments segStart..segEnd, scaled by 1 /
// TofSpectrumCount() / (segEnd - segStart + 1) when `normalize`. QxOutOfBounds
// for an index out of range; QxNoData below processing level 4; QxError when
// buffer `bufIndex` has no view or its view is too small.
int32_t GetTofSpectrum(Spectrum which, float* spectrum, int32_t segStart, int32_t segEnd, int32_t bufIndex,
                       bool normalize);

// _QxGetStickSpectrumFromShMem(2): NbrPeaks floats into `sticks`, each the
// plain sum of the peak's values over segments segStart..segEnd of buffer
// `bufIndex`; then, when `masses` is not null, the peak table's masses into
// masses[0..NbrPeaks-1]. QxOutOfBounds / QxNoData as above (level 3); QxError
// when the peak data are absent or too small; QxError (sticks already written)
// when the peak table cannot be read.
int32_t GetStickSpectrum(Spectrum which, float* sticks, float* masses, int32_t segStart, int32_t segEnd,
                         int32_t bufIndex);

// _QxGetSegmentProfileFromShMem(2): peakIndex >= 0: NbrSegments floats, the
// peak's value in each segment of buffer `bufIndex`; peakIndex -1: the buffer's
// whole NbrSegments * NbrPeaks block. QxNoData below level 3 or, for the second
// spectrum, without SecondTof; QxOutOfBounds for an index out of range.
int32_t GetSegmentProfile(Spectrum which, float* profile, int32_t peakIndex, int32_t bufIndex);

// _QxGetBufTimeFromShMem: *bufTime = buffer times[writeIndex * NbrBufs +
// bufIndex]. QxNoData at processing level 0; QxOutOfBounds for an index out of
// range.
int32_t GetBufTime(double* bufTime, int32_t bufIndex, int32_t writeIndex);

// _QxGetPeakParameters: copies record `peakIndex` of the peak table (mapped for
// this call only) into *peak. QxRecorderNotRunning; QxError null `peak` or the
// table cannot be read ("Error accessing peaks\n"); QxOutOfBounds index out of
// range.
int32_t GetPeakParameters(PeakParameter* peak, int32_t peakIndex);

// _QxGetSpecXaxisFromShMem: NbrSamples doubles of the x axis of `axisType` (0
// sample index, +-1 mass, +-2 time of flight in microseconds, 3 frequency in
// kHz; negative types use the second calibration) and, when `unitLabel` is not
// null, its unit label (at most 63 bytes with the NUL). QxError null `axis`;
// QxOutOfBounds unknown type (before the recorder is asked);
// QxRecorderNotRunning; QxAcquisitionInactive without an acquisition; QxError
// descriptor not read, or a frequency axis whose step would divide by zero.
// Logs nothing.
int32_t GetSpecXaxis(double* axis, int32_t axisType, char* unitLabel, double maxMass);

// The unit label of `axisType` (single-byte text; "TOF (\xB5s)" holds the
// micro sign 0xB5), or null for an unknown type.
const char* SpecAxisUnit(int32_t axisType);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_LIVE_READERS_H_
