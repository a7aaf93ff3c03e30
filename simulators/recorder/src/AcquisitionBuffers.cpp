/*
 * Creates, fills and removes the shared mappings of one acquisition. Create makes one mapping per
 * name that the dimensions call for, through Make, which records each one in made_. Fill then
 * writes one fill at a time into the buffer that fill lands in. Remove and the destructor unmap
 * and unlink everything in made_. RemoveLeftovers is static and touches only names in the
 * namespace, so it can run before any Create to clear a killed recorder's objects.
 */
#include "AcquisitionBuffers.h"

#include <cerrno>
#include <cstring>

#include "platform/ObjectNames.h"
#include "recorder/RecorderNames.h"

namespace sorvik::sim {

using platform::SharedMapping;

AcquisitionBuffers::~AcquisitionBuffers() { Remove(); }

std::unique_ptr<SharedMapping> AcquisitionBuffers::Make(const std::string& name, uint64_t bytes, std::string* error) {
  // A mapping left by an earlier run of the same name may have another size
  // and would be kept as it is by Create.
  SharedMapping::UnlinkName(name);
  auto m = SharedMapping::Create(name, static_cast<size_t>(bytes));
  if (!m) {
    if (error != nullptr) *error = "cannot create mapping " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  // A zero-byte mapping is created but never mapped. A mapping that maps smaller than asked is
  // unlinked, so it cannot be left behind for a client to find.
  if (bytes > 0 && (m->Map() == nullptr || m->MappedSize() < bytes)) {
    if (error != nullptr) *error = "cannot map " + name + ": " + std::strerror(errno);
    m->Unlink();
    return nullptr;
  }
  // made_ holds raw pointers, while the unique_ptr fields own the mappings. A mapping counts as
  // made only once it has been created and mapped.
  made_.push_back(m.get());
  return m;
}

bool AcquisitionBuffers::Create(const Dimensions& dims, std::string* error) {
  // Remove runs first, so a failed Create leaves nothing from the earlier acquisition behind, and
  // neither do the mappings it had made itself.
  Remove();
  const std::string invalid = dims.Validate();
  if (!invalid.empty()) {
    if (error != nullptr) *error = invalid;
    return false;
  }
  dims_ = dims;
  const uint64_t samples = static_cast<uint64_t>(dims.nbrSamples);
  const uint64_t segments = static_cast<uint64_t>(dims.nbrSegments);
  const uint64_t bufs = static_cast<uint64_t>(dims.nbrBufs);
  const uint64_t writes = static_cast<uint64_t>(dims.nbrWrites);
  const uint64_t peaks = static_cast<uint64_t>(dims.nbrPeaks);
  const uint32_t level = dims.processingLevel;
  // Without SecondTof, spectra_[1] keeps whatever the Remove above left it: no mappings.
  const int nbrSpectra = dims.secondTof ? 2 : 1;
  const std::string_view sumNames[2] = {kSumSpectrumMapping, kSumSpectrum2Mapping};
  const std::string_view arrayNames[2] = {kTofArrayMapping, kTofArray2Mapping};
  const std::string_view peakNames[2] = {kPeakDataMapping, kPeakData2Mapping};

  // Each failure path goes through this lambda: it drops the mappings made so far and keeps the
  // reason that Make already wrote to *error.
  auto fail = [&] {
    Remove();
    return false;
  };
  for (int k = 0; k < nbrSpectra; ++k) {
    Spectrum& sp = spectra_[k];
    if (level > 1) {
      sp.sum = Make(std::string(sumNames[k]), 8 * samples, error);
      if (!sp.sum) return fail();
    }
    if (level >= 4) {
      sp.arrayHeader = Make(std::string(arrayNames[k]), sizeof(ShMemArrayHeader), error);
      if (!sp.arrayHeader) return fail();
      // Samples, buffers (one index mapping each), segments.
      const ShMemArrayHeader header{static_cast<uint32_t>(samples), static_cast<uint32_t>(bufs),
                                    static_cast<uint32_t>(segments)};
      std::memcpy(sp.arrayHeader->view(), &header, sizeof header);
      for (uint64_t b = 0; b < bufs; ++b) {
        // There is one mapping per buffer, holding nbrSegments rows of nbrSamples floats. For
        // example, 3 segments of 1000 samples take 12000 bytes.
        auto m = Make(ArrayIndexMappingName(arrayNames[k], static_cast<int>(b)), 4 * segments * samples, error);
        if (!m) return fail();
        sp.buffers.push_back(std::move(m));
      }
    }
    if (level >= 3 && peaks >= 1) {
      sp.peaks = Make(std::string(peakNames[k]), 4 * bufs * segments * peaks, error);
      if (!sp.peaks) return fail();
    }
  }
  if (level > 0) {
    bufTimes_ = Make(std::string(kBufTimesMapping), 8 * writes * bufs, error);
    if (!bufTimes_) return fail();
  }
  // row_ is the scratch row that Fill rebuilds for each segment, so it must hold exactly
  // nbrSamples floats.
  row_.assign(static_cast<size_t>(samples), 0.0f);
  return true;
}

void AcquisitionBuffers::Remove() {
  // Mappings are unmapped through made_ before their owners are reset below. Resetting first would
  // leave made_ pointing at freed objects.
  for (SharedMapping* m : made_) {
    m->Unmap();
    m->Unlink();
  }
  made_.clear();
  for (Spectrum& sp : spectra_) {
    sp.sum.reset();
    sp.arrayHeader.reset();
    sp.buffers.clear();
    sp.peaks.reset();
  }
  bufTimes_.reset();
}

void AcquisitionBuffers::RemoveLeftovers() {
  for (std::string_view name : {kSumSpectrumMapping, kSumSpectrum2Mapping, kTofArrayMapping, kTofArray2Mapping,
                                kPeakDataMapping, kPeakData2Mapping, kBufTimesMapping}) {
    SharedMapping::UnlinkName(name);
  }
  // Index mappings of any count: whatever the namespace holds under the
  // arrays' "<base>_" names.
  const std::vector<std::string> objects = platform::ListNamespaceObjects();
  for (std::string_view base : {kTofArrayMapping, kTofArray2Mapping}) {
    // The prefix is the object name of "<base>_" without its first character, which is what the
    // listed entries are compared with.
    const std::string prefix =
        platform::ShmObjectName(platform::ObjectKind::kMapping, std::string(base) + "_").substr(1);
    for (const std::string& file : objects) {
      // Only entries longer than the prefix qualify. Of those, only a suffix made entirely of
      // digits is taken as an index mapping and unlinked.
      if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string index = file.substr(prefix.size());
      if (index.find_first_not_of("0123456789") == std::string::npos) {
        SharedMapping::UnlinkName(std::string(base) + "_" + index);
      }
    }
  }
}

std::vector<std::string> AcquisitionBuffers::Names() const {
  std::vector<std::string> out;
  for (const SharedMapping* m : made_) out.push_back(m->name());
  return out;
}

void AcquisitionBuffers::Fill(const SyntheticSetup& setup, int64_t fill) {
  // Without buffers there is no place for a fill, and a negative fill means nothing has been
  // filled, so nothing is written.
  if (dims_.nbrBufs <= 0 || fill < 0) return;
  const int32_t n = dims_.nbrSamples;
  const int32_t nbrSegments = dims_.nbrSegments;
  const int32_t nbrPeaks = dims_.nbrPeaks;
  const int32_t buffer = SyntheticBufferOf(fill, dims_.nbrBufs);
  for (int k = 0; k < (dims_.secondTof ? 2 : 1); ++k) {
    Spectrum& sp = spectra_[k];
    auto* sum = sp.sum ? static_cast<double*>(sp.sum->view()) : nullptr;
    // The time-of-flight buffers exist only from ProcessingLevel 4 on. Below that, tof stays null
    // and only the sum spectrum, when it exists, gets the row.
    float* tof = static_cast<size_t>(buffer) < sp.buffers.size()
                     ? static_cast<float*>(sp.buffers[static_cast<size_t>(buffer)]->view())
                     : nullptr;
    if (sum != nullptr || tof != nullptr) {
      std::vector<int64_t> centres(static_cast<size_t>(nbrPeaks));
      for (int32_t p = 0; p < nbrPeaks; ++p) centres[static_cast<size_t>(p)] = SyntheticPeakCentre(setup, k, p);
      for (int32_t seg = 0; seg < nbrSegments; ++seg) {
        // Same arithmetic, in the same order, as SyntheticTofValue.
        for (int32_t i = 0; i < n; ++i) row_[static_cast<size_t>(i)] = static_cast<float>(i % 5);
        for (int32_t p = 0; p < nbrPeaks; ++p) {
          const float amp = SyntheticPeakAmplitude(k, p, seg, fill);
          const int64_t c = centres[static_cast<size_t>(p)];
          for (int64_t i = c - kPeakHalfWidth; i <= c + kPeakHalfWidth; ++i) {
            // A peak centre may lie outside the spectrum, so only the samples of its shape inside
            // [0, n) are written.
            if (i < 0 || i >= n) continue;
            const int64_t d = i > c ? i - c : c - i;
            // This adds (3 - |d|) * amp. With c = 100 and amp = 2, samples 98 to 102 gain 2, 4, 6,
            // 4 and 2, which adds up to 18, that is 9 * amp.
            row_[static_cast<size_t>(i)] += static_cast<float>(kPeakHalfWidth + 1 - d) * amp;
          }
        }
        // Segment seg's row starts seg * n floats into its buffer.
        if (tof != nullptr) std::memcpy(tof + static_cast<size_t>(seg) * n, row_.data(), sizeof(float) * n);
        if (sum != nullptr) {
          // The sum spectrum is never cleared here, so each Fill call adds its segments on top of
          // those of every earlier call.
          for (int32_t i = 0; i < n; ++i) sum[i] += row_[static_cast<size_t>(i)];
        }
      }
    }
    if (sp.peaks) {
      auto* peakData = static_cast<float*>(sp.peaks->view());
      for (int32_t seg = 0; seg < nbrSegments; ++seg) {
        for (int32_t p = 0; p < nbrPeaks; ++p) {
          // The peak data are laid out as buffer, then segment, then peak. With 3 segments and 4
          // peaks, buffer 1, segment 2 and peak 0 land at (1*3+2)*4+0 = 20.
          const size_t index = (static_cast<size_t>(buffer) * nbrSegments + seg) * nbrPeaks + p;
          peakData[index] = SyntheticPeakValue(k, p, seg, fill);
        }
      }
    }
  }
  if (bufTimes_ && dims_.nbrWrites > 0) {
    auto* times = static_cast<double*>(bufTimes_->view());
    // The buffer times are laid out as write, then buffer. Fill 7 with 3 buffers and 2 writes goes
    // to buffer 1 of write 0, which is index 1.
    const size_t index =
        static_cast<size_t>(SyntheticWriteOf(fill, dims_.nbrBufs, dims_.nbrWrites)) * dims_.nbrBufs + buffer;
    times[index] = SyntheticBufTime(fill, setup.startCount);
  }
}

}  // namespace sorvik::sim
