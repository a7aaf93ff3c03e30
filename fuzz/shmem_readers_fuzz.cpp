// Fuzz target: SorvikDll's readers of the recorder's shared memory fed
// arbitrary mapping contents: the descriptor, the buffer-array headers, the
// spectra, peak data, buffer times and the peak table.
//
// The recorder is the stand-in, run in this process with small dimensions
// and an acquisition going; each input overwrites what it published:
//   bytes 0..1679  the descriptor, laid over the stand-in's own (a shorter
//                  input leaves the rest of it as it was);
//   then           flags (uint8: 1 C1 header, 2 C2 header, 4 data pattern),
//                  the C1 and C2 headers (3 x uint32 each), the readers'
//                  arguments (int32 segStart, segEnd, bufIndex, peakIndex,
//                  writeIndex, axisType; double maxMass; uint8 normalize),
//                  and the rest: a pattern repeated over every data mapping
//                  and the peak table.
// Bytes past the end of the input read as zeros. Before each input the
// mappings get back the stand-in's contents, and the library unmaps its
// buffers, so it maps them again under the new descriptor.
//
// The readers run twice. First the calling thread holds the stand-in's
// descriptor, and its arrays are sized by it, while the readers see the
// input's: they must write no more than that descriptor implies. Then, when
// the input's dimensions make arrays of a sane size, the thread takes the
// input's descriptor and the readers run on arrays sized by it. Arrays are
// exactly as long as the caller's descriptor says, so a write past them is
// caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "SorvikDll.h"
#include "SorvikRecords.h"
#include "platform/SharedMapping.h"
#include "recorder/RecorderNames.h"
#include "recorder/RecorderStandIn.h"

namespace {

using sorvik::fuzz::ByteReader;
using sorvik::platform::SharedMapping;
namespace sim = sorvik::sim;

// Elements of the largest array the second run allocates; beyond it the
// mappings (a few kB) could not feed a copy anyway.
constexpr int64_t kMaxElements = int64_t{1} << 16;

enum Flags : uint8_t { kC1Header = 1, kC2Header = 2, kDataPattern = 4 };

struct ReaderArgs {
  int32_t segStart = 0;
  int32_t segEnd = 0;
  int32_t bufIndex = 0;
  int32_t peakIndex = 0;
  int32_t writeIndex = 0;
  int32_t axisType = 0;
  double maxMass = 0;
  bool normalize = false;
};

// One mapping the stand-in published, opened writable, with the contents
// it had after the stand-in filled its buffers.
struct Published {
  std::unique_ptr<SharedMapping> mapping;
  std::vector<uint8_t> original;
  bool isHeader = false;

  uint8_t* bytes() const { return static_cast<uint8_t*>(mapping->view()); }
  void Restore() const { std::memcpy(bytes(), original.data(), original.size()); }
};

class Recorder {
 public:
  Recorder() {
    sim::RecorderConfig config;
    config.dims.nbrSamples = 200;
    config.dims.nbrSegments = 4;
    config.dims.nbrBufs = 3;
    config.dims.nbrWrites = 2;
    config.dims.nbrPeaks = 3;
    config.dims.processingLevel = 4;
    config.dims.secondTof = true;
    standIn_ = std::make_unique<sim::RecorderStandIn>(config);
    std::string error;
    if (!standIn_->Open(&error) || !standIn_->StartAcquisition(&error)) std::abort();
    standIn_->PublishBuffers(config.dims.nbrBufs);
    reference_ = *standIn_->Descriptor();

    for (std::string_view name : {sim::kSumSpectrumMapping, sim::kSumSpectrum2Mapping, sim::kPeakDataMapping,
                                  sim::kPeakData2Mapping, sim::kBufTimesMapping, sim::kPeakTableMapping}) {
      Add(std::string(name), false);
    }
    c1Header_ = Add(std::string(sim::kTofArrayMapping), true);
    c2Header_ = Add(std::string(sim::kTofArray2Mapping), true);
    for (std::string_view base : {sim::kTofArrayMapping, sim::kTofArray2Mapping}) {
      for (int i = 0; i < config.dims.nbrBufs; ++i) Add(sim::ArrayIndexMappingName(base, i), false);
    }
  }

  const SharedMemoryDescriptor& reference() const { return reference_; }

  // Makes the library drop its buffer views, then publishes `descriptor`,
  // the headers and the data of `input`, and lets the library map again.
  void Publish(const SharedMemoryDescriptor& descriptor, uint8_t flags, const ShMemArrayHeader& c1,
               const ShMemArrayHeader& c2, std::string_view pattern) {
    standIn_->SignalEvent(sim::kActiveEvent, false);
    (void)_QxDaqActive();  // unmaps on this thread, the event being clear
    standIn_->WithDescriptor([&](SharedMemoryDescriptor& d) { d = descriptor; });
    for (const Published& p : published_) {
      p.Restore();
      if ((flags & kDataPattern) != 0 && !p.isHeader) {
        sorvik::fuzz::FillRepeated(p.bytes(), p.original.size(), pattern);
      }
    }
    if ((flags & kC1Header) != 0) std::memcpy(published_[c1Header_].bytes(), &c1, sizeof c1);
    if ((flags & kC2Header) != 0) std::memcpy(published_[c2Header_].bytes(), &c2, sizeof c2);
    standIn_->SignalEvent(sim::kActiveEvent, true);
  }

  // Publishes the stand-in's descriptor and hands it to this thread.
  void HandOutReference() {
    standIn_->WithDescriptor([&](SharedMemoryDescriptor& d) { d = reference_; });
    SharedMemoryDescriptor copy{};
    if (_QxGetDescriptor(&copy) != QxSuccess) std::abort();
  }

 private:
  // Returns the mapping's index in published_.
  size_t Add(const std::string& name, bool isHeader) {
    Published p;
    p.mapping = SharedMapping::Open(name, false);
    if (p.mapping == nullptr || p.mapping->Map() == nullptr) std::abort();
    p.original.assign(p.bytes(), p.bytes() + p.mapping->MappedSize());
    p.isHeader = isHeader;
    published_.push_back(std::move(p));
    return published_.size() - 1;
  }

  std::unique_ptr<sim::RecorderStandIn> standIn_;
  SharedMemoryDescriptor reference_{};
  std::vector<Published> published_;
  size_t c1Header_ = 0;
  size_t c2Header_ = 0;
};

int64_t Count(int32_t value) { return value < 0 ? 0 : value; }

// Every reader, with arrays sized by `caller` as a caller sizes them.
void RunReaders(const SharedMemoryDescriptor& caller, const ReaderArgs& a) {
  const int64_t samples = Count(caller.NbrSamples);
  const int64_t segments = Count(caller.NbrSegments);
  const int64_t peaks = Count(caller.NbrPeaks);

  std::vector<double> sum(samples);
  (void)_QxGetSumSpectrumFromShMem(sum.data(), a.normalize);
  (void)_QxGetSumSpectrumFromShMem2(sum.data(), a.normalize);

  // Segments -1 to -1 ask for the whole buffer.
  const bool whole = a.segStart == -1 && a.segEnd == -1;
  std::vector<float> tof(whole ? segments * samples : samples);
  (void)_QxGetTofSpectrumFromShMem(tof.data(), a.segStart, a.segEnd, a.bufIndex, a.normalize);
  (void)_QxGetTofSpectrumFromShMem2(tof.data(), a.segStart, a.segEnd, a.bufIndex, a.normalize);

  std::vector<float> sticks(peaks);
  std::vector<float> masses(peaks);
  (void)_QxGetStickSpectrumFromShMem(sticks.data(), masses.data(), a.segStart, a.segEnd, a.bufIndex);
  (void)_QxGetStickSpectrumFromShMem2(sticks.data(), nullptr, a.segStart, a.segEnd, a.bufIndex);

  std::vector<float> profile(a.peakIndex == -1 ? segments * peaks : segments);
  (void)_QxGetSegmentProfileFromShMem(profile.data(), a.peakIndex, a.bufIndex);
  (void)_QxGetSegmentProfileFromShMem2(profile.data(), a.peakIndex, a.bufIndex);

  double bufTime = 0;
  (void)_QxGetBufTimeFromShMem(&bufTime, a.bufIndex, a.writeIndex);
  PeakParameter peak{};
  (void)_QxGetPeakParameters(&peak, a.peakIndex);

  std::vector<double> axis(samples);
  char unit[64];
  std::memset(unit, 'x', sizeof unit);
  if (_QxGetSpecXaxisFromShMem(axis.data(), a.axisType, unit, a.maxMass) == QxSuccess &&
      std::memchr(unit, '\0', sizeof unit) == nullptr) {
    std::abort();
  }
}

bool SaneSize(const SharedMemoryDescriptor& d) {
  const int64_t samples = Count(d.NbrSamples);
  const int64_t segments = Count(d.NbrSegments);
  const int64_t peaks = Count(d.NbrPeaks);
  return samples <= kMaxElements && segments <= kMaxElements && peaks <= kMaxElements &&
         segments * samples <= kMaxElements && segments * peaks <= kMaxElements;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Recorder* recorder = new Recorder();

  SharedMemoryDescriptor descriptor = recorder->reference();
  const size_t laid = std::min(size, sizeof descriptor);
  std::memcpy(&descriptor, data, laid);
  ByteReader in(data + laid, size - laid);
  const auto flags = in.Value<uint8_t>();
  const auto c1 = in.Value<ShMemArrayHeader>();
  const auto c2 = in.Value<ShMemArrayHeader>();
  ReaderArgs args;
  args.segStart = in.Value<int32_t>();
  args.segEnd = in.Value<int32_t>();
  args.bufIndex = in.Value<int32_t>();
  args.peakIndex = in.Value<int32_t>();
  args.writeIndex = in.Value<int32_t>();
  args.axisType = in.Value<int32_t>();
  args.maxMass = in.Value<double>();
  args.normalize = (in.Value<uint8_t>() & 1) != 0;

  recorder->HandOutReference();
  recorder->Publish(descriptor, flags, c1, c2, in.Rest());
  // Buffers that cannot be mapped make every reader try again after a
  // second, to the same end; one refusal says all.
  SharedMemoryPointers views{};
  if (_QxGetSharedMemory(&views, false) != QxSuccess) return 0;
  RunReaders(recorder->reference(), args);

  SharedMemoryDescriptor handed{};
  if (SaneSize(descriptor) && _QxGetDescriptor(&handed) == QxSuccess && SaneSize(handed)) RunReaders(handed, args);
  return 0;
}
