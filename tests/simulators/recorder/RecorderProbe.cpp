/*
 * These functions read the recorder's shared objects the way a client process does.
 * ReadSharedDescriptor copies the descriptor while holding its named mutex, MapReadOnly opens and
 * maps one named object, and NamespaceObjects lists this namespace's objects of one kind.
 * ExpectPublishedData maps each acquisition mapping that exists and compares it, value by value,
 * with the synthetic data functions for the descriptor's dimensions. A mapping that is absent is
 * skipped, so the descriptor's processing level decides which mappings get checked.
 */
#include "RecorderProbe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/NamedMutex.h"
#include "platform/ObjectNames.h"
#include "recorder/RecorderNames.h"

namespace sorvik::test {

using platform::SharedMapping;
using namespace sorvik::sim;

std::optional<SharedMemoryDescriptor> ReadSharedDescriptor() {
  auto mutex = platform::NamedMutex::CreateOrOpen(kDescriptorMutex);
  auto mapping = MapReadOnly(kDescriptorMapping);
  // The size check keeps the memcpy below inside the mapping, and every failure here yields
  // nullopt rather than a partial descriptor.
  if (!mutex || !mapping || mapping->MappedSize() < sizeof(SharedMemoryDescriptor)) return std::nullopt;
  // The copy happens only while the lock is held, so a writer that holds the same mutex cannot
  // change the descriptor halfway through the copy.
  if (!platform::Acquired(mutex->Lock(5000))) return std::nullopt;
  SharedMemoryDescriptor d;
  std::memcpy(&d, mapping->view(), sizeof d);
  mutex->Unlock();
  return d;
}

std::unique_ptr<SharedMapping> MapReadOnly(std::string_view name) {
  auto m = SharedMapping::Open(name, true);
  // An object that opens but cannot be mapped is reported as null too, so callers handle a single
  // "absent" case.
  if (!m || m->Map() == nullptr) return nullptr;
  return m;
}

std::set<std::string> NamespaceObjects(std::string_view kind) {
  const std::string prefix = platform::Namespace() + std::string(kind) + ".";
  std::set<std::string> out;
  for (const auto& file : platform::ListNamespaceObjects()) {
    // rfind at position 0 is a prefix test: with prefix "<ns>map." the file "<ns>map.X" yields
    // "X".
    if (file.rfind(prefix, 0) == 0) out.insert(file.substr(prefix.size()));
  }
  return out;
}

namespace {

// Values of one mapping as an array of T, bounded by the mapped size.
template <typename T>
const T* View(const SharedMapping& m, size_t count) {
  // The EXPECT records the failure; the null returned below lets the caller's ASSERT_NE stop the
  // check before anything past the mapped size is read.
  EXPECT_GE(m.MappedSize(), count * sizeof(T)) << m.name();
  return m.MappedSize() >= count * sizeof(T) ? static_cast<const T*>(m.view()) : nullptr;
}

}  // namespace

void ExpectPublishedData(const SharedMemoryDescriptor& d, int64_t fills) {
  const SyntheticSetup s = SyntheticSetup::FromDescriptor(d);
  const size_t samples = static_cast<size_t>(s.nbrSamples);
  const size_t segments = static_cast<size_t>(s.nbrSegments);
  const size_t bufs = static_cast<size_t>(s.nbrBufs);
  const size_t peaks = static_cast<size_t>(s.nbrPeaks);
  const std::string_view sumNames[2] = {kSumSpectrumMapping, kSumSpectrum2Mapping};
  const std::string_view arrayNames[2] = {kTofArrayMapping, kTofArray2Mapping};
  const std::string_view peakNames[2] = {kPeakDataMapping, kPeakData2Mapping};

  // The second spectrum is checked only when SecondTof is nonzero; k indexes the three name
  // arrays.
  for (int k = 0; k < (d.SecondTof != 0 ? 2 : 1); ++k) {
    SCOPED_TRACE("spectrum " + std::to_string(k));
    if (auto sum = MapReadOnly(sumNames[k])) {
      if (const double* v = View<double>(*sum, samples)) {
        for (size_t i = 0; i < samples; ++i) {
          ASSERT_EQ(v[i], SyntheticSumValue(s, k, static_cast<int>(i), fills)) << "sample " << i;
        }
      }
    }
    if (auto header = MapReadOnly(arrayNames[k])) {
      const ShMemArrayHeader* h = View<ShMemArrayHeader>(*header, 1);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->dim2, bufs) << "one index mapping per buffer";
      for (size_t b = 0; b < bufs; ++b) {
        auto buffer = MapReadOnly(ArrayIndexMappingName(arrayNames[k], static_cast<int>(b)));
        ASSERT_NE(buffer, nullptr) << "buffer " << b;
        const float* v = View<float>(*buffer, segments * samples);
        ASSERT_NE(v, nullptr);
        // The expected value comes from the last fill that landed in buffer b; a negative fill
        // means nothing was written there, so zeros are expected.
        const int64_t fill = SyntheticLastFill(static_cast<int32_t>(b), fills, s.nbrBufs);
        for (size_t seg = 0; seg < segments; ++seg) {
          for (size_t i = 0; i < samples; ++i) {
            const float want =
                fill < 0 ? 0.0f : SyntheticTofValue(s, k, static_cast<int>(seg), static_cast<int>(i), fill);
            ASSERT_EQ(v[seg * samples + i], want) << "buffer " << b << " segment " << seg << " sample " << i;
          }
        }
      }
    }
    if (auto peakData = MapReadOnly(peakNames[k])) {
      const float* v = View<float>(*peakData, bufs * segments * peaks);
      ASSERT_NE(v, nullptr);
      for (size_t b = 0; b < bufs; ++b) {
        const int64_t fill = SyntheticLastFill(static_cast<int32_t>(b), fills, s.nbrBufs);
        for (size_t seg = 0; seg < segments; ++seg) {
          for (size_t p = 0; p < peaks; ++p) {
            const float want =
                fill < 0 ? 0.0f : SyntheticPeakValue(k, static_cast<int>(p), static_cast<int>(seg), fill);
            // The layout is buffer-major, then segment, then peak: with 3 segments and 2 peaks,
            // b=1, seg=2, p=1 sits at (3+2)*2+1 = 11.
            ASSERT_EQ(v[(b * segments + seg) * peaks + p], want)
                << "buffer " << b << " segment " << seg << " peak " << p;
          }
        }
      }
    }
  }
  if (auto times = MapReadOnly(kBufTimesMapping)) {
    const size_t writes = static_cast<size_t>(s.nbrWrites);
    const double* v = View<double>(*times, writes * bufs);
    ASSERT_NE(v, nullptr);
    std::vector<double> want(writes * bufs, 0.0);
    // Fills are replayed in order, so a later fill that lands on the same write and buffer slot
    // overwrites an earlier one, and slots no fill reached stay 0.
    for (int64_t n = 0; n < fills; ++n) {
      want[static_cast<size_t>(SyntheticWriteOf(n, s.nbrBufs, s.nbrWrites)) * bufs +
           static_cast<size_t>(SyntheticBufferOf(n, s.nbrBufs))] = SyntheticBufTime(n);
    }
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(v[i], want[i]) << "buffer time " << i;
  }
  if (auto table = MapReadOnly(kPeakTableMapping)) {
    const PeakParameter* v = View<PeakParameter>(*table, peaks);
    ASSERT_NE(v, nullptr);
    for (size_t p = 0; p < peaks; ++p) {
      const PeakParameter want = SyntheticPeak(static_cast<int>(p));
      EXPECT_STREQ(v[p].label, want.label);
      EXPECT_EQ(v[p].mass, want.mass);
      // The bounds are only checked to bracket the mass; their exact values are not compared.
      EXPECT_LT(v[p].loMass, v[p].mass);
      EXPECT_GT(v[p].hiMass, v[p].mass);
    }
  }
}

}  // namespace sorvik::test
