/*
 * Builds one push cycle for a WebSocket connection. SendSubscribedKinds walks the subscribed kinds
 * in a fixed order. Each Send helper reads the library's latest buffer into a reused vector in
 * PushBuffers and gives the FrameSink a JSON announcement and its float payload as one pair. The
 * descriptor is read again before the tof, sum, stick and profile kinds. Each JSON text is built
 * under a JsonPtr that owns the root, so every member added to it is freed with it. RefreshXAxis
 * and SendPeakTable keep caches in PushBuffers, so the axis and the peak table go out only when
 * their checks see a change.
 */
#include "streaming/PushCycle.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SorvikDll.h"
#include "json/JsonReply.h"
#include "json/RecordJson.h"
#include "qxtool/QxToolLock.h"
#include "replies/ReplyBody.h"

namespace sorvik::ws {
namespace {

// Binary frames carry the floats' bytes as they lie in memory, so a build with big-endian or
// non-4-byte floats fails here instead of sending bytes a client would misread.
static_assert(std::endian::native == std::endian::little, "binary frames carry the floats as stored");
static_assert(sizeof(float) == 4);

constexpr int32_t kAxisLabelSize = 64;

// A zero or negative count from the descriptor becomes 0, so a resize never gets a negative value
// converted to a huge size_t.
size_t Dimension(int32_t value) { return value > 0 ? static_cast<size_t>(value) : 0; }

// The buffer the recorder filled last: (TotalBufsProcessed - 1) mod NbrBufs.
int32_t LatestBuffer(const SharedMemoryDescriptor& d) {
  if (d.NbrBufs <= 0) return -1;
  // Widened before subtracting. C++ remainder keeps the sign, so TotalBufsProcessed 0 with NbrBufs
  // 3 gives -1 % 3 = -1, while 7 gives 6 % 3 = 0.
  return static_cast<int32_t>((static_cast<int64_t>(d.TotalBufsProcessed) - 1) % d.NbrBufs);
}

// The returned array is owned by whatever object it is then added to.
cJSON* IntArray(const std::vector<int32_t>& values) {
  cJSON* array = cJSON_CreateArray();
  for (const int32_t v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
  return array;
}

std::string Print(const JsonPtr& json) {
  std::string text;
  PrintJson(json.get(), true, &text);
  return text;
}

// {"progress": ..., "nextBinaryData": null}
std::string ProgressText(const SharedMemoryDescriptor& d) {
  JsonPtr json(cJSON_CreateObject());
  cJSON_AddItemToObject(json.get(), "progress", ProgressJson(d));
  cJSON_AddNullToObject(json.get(), "nextBinaryData");
  return Print(json);
}

// {"progress": ..., "nextBinaryData": {"name", "dataDim", extra members}}
// with the extra members added by `more` to the inner object.
template <typename More>
std::string AnnounceText(const SharedMemoryDescriptor& d, const char* name, const std::vector<int32_t>& dims,
                         More more) {
  JsonPtr json(cJSON_CreateObject());
  cJSON_AddItemToObject(json.get(), "progress", ProgressJson(d));
  cJSON* next = cJSON_AddObjectToObject(json.get(), "nextBinaryData");
  cJSON_AddStringToObject(next, "name", name);
  cJSON_AddItemToObject(next, "dataDim", IntArray(dims));
  // Runs after name and dataDim are added, so the extra members print after them.
  more(next);
  return Print(json);
}

std::string AnnounceText(const SharedMemoryDescriptor& d, const char* name, const std::vector<int32_t>& dims) {
  return AnnounceText(d, name, dims, [](cJSON*) {});
}

std::string PeakTableText(const std::vector<PeakParameter>& peaks) {
  JsonPtr json(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(json.get(), "peakPar");
  for (const PeakParameter& peak : peaks) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "mass", peak.mass);
    cJSON_AddNumberToObject(item, "loMass", peak.loMass);
    cJSON_AddNumberToObject(item, "hiMass", peak.hiMass);
    // The label may fill its whole array with no terminator, so its length is bounded by the array
    // size.
    AddText(item, "label", std::string_view(peak.label, strnlen(peak.label, sizeof peak.label)));
    cJSON_AddItemToArray(list, item);
  }
  return Print(json);
}

// Clamps a segment index into 0 .. nbrSegments - 1.
int32_t ClampSegment(int32_t index, int32_t nbrSegments) {
  // With 4 segments, 9 becomes 3 and -2 becomes 0; with no segments the result is 0, but the
  // caller returns before that case.
  if (index >= nbrSegments) index = nbrSegments - 1;
  return std::max(index, 0);
}

void SendTofSpectrum(const SharedMemoryDescriptor& d, const SubscriptionSettings& s, PushBuffers* b, FrameSink& sink) {
  const size_t samples = Dimension(d.NbrSamples);
  const int32_t buffer = LatestBuffer(d);
  // Any type below 2, negatives included, reads one spectrum over segment 0..0; only type 0 asks
  // for normalised values.
  if (s.spectrumType < 2) {
    b->tofData.resize(samples);
    // A failed read returns before sending, so this kind is left out of the cycle.
    if (_QxGetTofSpectrumFromShMem(b->tofData.data(), 0, 0, buffer, s.spectrumType == 0) != QxSuccess) return;
    sink.SendPair(AnnounceText(d, "TofSpectrum", {d.NbrSamples}), b->tofData.data(), samples);
    return;
  }
  if (d.NbrSegments <= 0) return;
  const int32_t start = ClampSegment(s.segStartIndex, d.NbrSegments);
  // An end index of -1 means the last segment. With 5 segments, start 2 and end -1 give rows 2..4
  // (3 rows); start 3 and end 1 raise end to 3 (1 row).
  int32_t end = s.segEndIndex == -1 ? d.NbrSegments - 1 : s.segEndIndex;
  end = std::max(ClampSegment(end, d.NbrSegments), start);
  const int32_t rows = end - start + 1;
  // Row i starts at samples * i; each read fills one segment's spectrum, normalised only for type
  // 2.
  b->tofData.resize(samples * static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) {
    if (_QxGetTofSpectrumFromShMem(b->tofData.data() + samples * static_cast<size_t>(i), start + i, start + i, buffer,
                                   s.spectrumType == 2) != QxSuccess) {
      // One failed row drops the whole block, including rows already read.
      return;
    }
  }
  sink.SendPair(AnnounceText(d, "TofSpectrum", {d.NbrSamples, rows}), b->tofData.data(), b->tofData.size());
}

void SendSumSpectrum(const SharedMemoryDescriptor& d, const SubscriptionSettings& s, PushBuffers* b, FrameSink& sink) {
  const size_t samples = Dimension(d.NbrSamples);
  b->sumData.resize(samples);
  b->sumFloats.resize(samples);
  if (_QxGetSumSpectrumFromShMem(b->sumData.data(), s.normalize) != QxSuccess) return;
  // The library gives doubles; they are narrowed to the 32-bit floats the binary frame carries.
  std::transform(b->sumData.begin(), b->sumData.end(), b->sumFloats.begin(),
                 [](double v) { return static_cast<float>(v); });
  sink.SendPair(AnnounceText(d, "SumSpectrum", {d.NbrSamples}), b->sumFloats.data(), samples);
}

void SendPeakTable(const SharedMemoryDescriptor& d, PushBuffers* b, FrameSink& sink) {
  const size_t peaks = Dimension(d.NbrPeaks);
  // With no peaks and an empty cache the sizes match and nothing is sent, so a zero-peak table
  // goes out only after a nonempty one.
  if (b->peaks.size() == peaks) return;
  // assign value-initialises every entry; each read then fills one entry by its index.
  b->peaks.assign(peaks, PeakParameter{});
  for (size_t i = 0; i < peaks; ++i) _QxGetPeakParameters(&b->peaks[i], static_cast<int32_t>(i));
  sink.SendText(PeakTableText(b->peaks));
}

void SendStickSpectrum(const SharedMemoryDescriptor& d, const SubscriptionSettings& s, PushBuffers* b,
                       FrameSink& sink) {
  const size_t peaks = Dimension(d.NbrPeaks);
  b->stickData.resize(peaks);
  // The stick range goes to the reader as the client set it, without the clamping the tof segment
  // range gets.
  if (_QxGetStickSpectrumFromShMem(b->stickData.data(), nullptr, s.stickSegStartIndex, s.stickSegEndIndex,
                                   LatestBuffer(d)) != QxSuccess) {
    return;
  }
  sink.SendPair(AnnounceText(d, "StickSpectrum", {d.NbrPeaks}), b->stickData.data(), peaks);
}

void SendSegmentProfiles(const SharedMemoryDescriptor& d, const SubscriptionSettings& s, PushBuffers* b,
                         FrameSink& sink) {
  const size_t segments = Dimension(d.NbrSegments);
  const int32_t count = static_cast<int32_t>(s.peakIndices.size());
  b->profileData.resize(segments * s.peakIndices.size());
  for (size_t k = 0; k < s.peakIndices.size(); ++k) {
    // Row k holds the profile of peakIndices[k] and starts at segments * k.
    float* row = b->profileData.data() + segments * k;
    const int32_t index = s.peakIndices[k];
    // Only an index inside the table gets one row of NbrSegments values.
    const bool read =
        index >= 0 && index < d.NbrPeaks && _QxGetSegmentProfileFromShMem(row, index, LatestBuffer(d)) == QxSuccess;
    // Zeroing keeps an unread row from carrying the previous cycle's values. With NbrPeaks 10 and
    // indices [2, 12], row 1 is all zeros.
    if (!read) std::fill(row, row + segments, 0.0f);
  }
  const std::string text = AnnounceText(d, "SegmentProfile", {d.NbrSegments, count}, [&](cJSON* next) {
    // The announcement lists every requested index, including those whose rows are zeros.
    cJSON_AddItemToObject(next, "peakIndex", IntArray(s.peakIndices));
  });
  sink.SendPair(text, b->profileData.data(), b->profileData.size());
}

}  // namespace

bool RefreshXAxis(const SharedMemoryDescriptor& d, int32_t axisType, PushBuffers* b) {
  const size_t samples = Dimension(d.NbrSamples);
  bool stale = b->axis.size() != samples || axisType != b->cachedAxisType;
  // The loop stops at the first differing parameter.
  for (int i = 0; i < 16 && !stale; ++i) stale = !(d.p[i] == b->cachedCalibration[i]);
  if (!stale) return false;

  // The library writes into local buffers; the cache members are overwritten only after the call,
  // from them.
  std::vector<double> axis(samples, 0.0);
  char label[kAxisLabelSize] = {};
  // Only the library call runs under the QxToolDll lock; the conversion and caching below run
  // outside it.
  WithQxToolLock([&] { return _QxGetSpecXaxisFromShMem(axis.data(), axisType, label, 0.0); });
  b->axis.resize(samples);
  std::transform(axis.begin(), axis.end(), b->axis.begin(), [](double v) { return static_cast<float>(v); });
  b->axisLabel.assign(label, strnlen(label, sizeof label));
  b->cachedAxisType = axisType;
  // Stores the 16 parameters compared above, so the next call sees them as current.
  std::memcpy(b->cachedCalibration, d.p, sizeof b->cachedCalibration);
  return true;
}

void SendSubscribedKinds(SharedMemoryDescriptor* d, const SubscriptionSettings& s, PushBuffers* b, FrameSink& sink) {
  // Open is tested before every kind, so a connection that closes mid-cycle gets no later frames.
  // Progress uses the descriptor as the wait filled it.
  if (s.progress && sink.Open()) sink.SendText(ProgressText(*d));

  // Reading the descriptor again sizes the kind's buffer for the current dimensions; a failed read
  // skips the kind.
  if (s.tofSpectrum && sink.Open() && _QxGetDescriptor(d) == QxSuccess) {
    // When sent, the axis pair goes before the spectrum it labels.
    if (RefreshXAxis(*d, s.axisType, b)) {
      const std::string text =
          AnnounceText(*d, "TofAxis", {d->NbrSamples}, [&](cJSON* next) { AddText(next, "label", b->axisLabel); });
      sink.SendPair(text, b->axis.data(), b->axis.size());
    }
    if (sink.Open()) SendTofSpectrum(*d, s, b, sink);
  }

  if (s.sumSpectrum && sink.Open() && _QxGetDescriptor(d) == QxSuccess) SendSumSpectrum(*d, s, b, sink);

  // Built from the descriptor as last read, without reading it again. It goes before the stick and
  // profile data, which are sized or indexed by peaks.
  if ((s.stickSpectrum || s.segmentProfile) && sink.Open()) SendPeakTable(*d, b, sink);

  if (s.stickSpectrum && sink.Open() && _QxGetDescriptor(d) == QxSuccess) SendStickSpectrum(*d, s, b, sink);

  // An empty index list sends no profile frames at all.
  if (s.segmentProfile && !s.peakIndices.empty() && sink.Open() && _QxGetDescriptor(d) == QxSuccess) {
    SendSegmentProfiles(*d, s, b, sink);
  }
}

}  // namespace sorvik::ws
