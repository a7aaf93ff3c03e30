/*
 * Serves the segment-profile event by reading a shared-memory block named in the descriptor and
 * filling it with synthetic results. The handler copies AttributeObject under the descriptor
 * mutex, opens that mapping and reads a four-int header: window count n, segment count S, buffer
 * index and flags. Window records of two doubles follow the header. The handler writes n×S profile
 * floats after them and, when flag bit 1 is set, one spectrum float per sample, then a reply word
 * over header word 1. SetEventDataFailure reinstalls the handler so it answers with a fixed word;
 * InstallEventDataHandler reinstalls the normal one.
 */
#include "recorder/EventDataHandler.h"

#include <cstring>
#include <string>

#include "platform/SharedMapping.h"
#include "recorder/RecorderNames.h"
#include "recorder/SyntheticData.h"

namespace sorvik::sim {
namespace {

constexpr size_t kHeaderBytes = 16;
// This reply word is written when the block is too small, S differs from the configured segment
// count, or the buffer index is out of range.
constexpr int32_t kMismatch = 6;
// Value written over the result area in forced-failure mode.
constexpr float kFailureFill = 99.0f;

void Serve(RequestContext& ctx, std::optional<int32_t> failWord) {
  std::string name;
  // The name is copied while the mutex is held. A false return means the mutex was not acquired,
  // and nothing is mapped.
  if (!ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
        name.assign(d.AttributeObject, strnlen(d.AttributeObject, sizeof d.AttributeObject));
        ctx.NoteField(d, "AttributeObject");
      })) {
    ctx.Note("error", "descriptor mutex not acquired");
    return;
  }
  auto mapping = platform::SharedMapping::Open(name, false);
  // The 16-byte minimum guarantees the header can be read and keeps bytes - kHeaderBytes below
  // from wrapping.
  if (!mapping || mapping->Map() == nullptr || mapping->MappedSize() < kHeaderBytes) {
    ctx.Note("error", "cannot map " + name);
    return;
  }
  auto* block = static_cast<unsigned char*>(mapping->view());
  const size_t bytes = mapping->MappedSize();
  int32_t header[4];
  std::memcpy(header, block, sizeof header);
  const int32_t n = header[0];
  const int32_t segments = header[1];
  const int32_t buffer = header[2];
  const int32_t flags = header[3];
  ctx.Note("n", std::to_string(n));
  ctx.Note("S", std::to_string(segments));
  ctx.Note("buffer", std::to_string(buffer));
  ctx.Note("flags", std::to_string(flags));
  ctx.Note("mapping", std::to_string(bytes));
  auto reply = [&](int32_t word) {
    // The reply overwrites header word 1, the segment-count slot, after the header has already
    // been copied into locals.
    std::memcpy(block + 4, &word, sizeof word);
    ctx.Note("reply", std::to_string(word));
  };

  const SyntheticSetup setup = ctx.recorder().Setup();
  const bool wantSpectrum = (flags & 2) != 0;
  // In floats after the header: 4 per window record, S per profile, N.
  bool fits = n >= 0 && segments >= 0;
  if (fits) {
    // Example: n = 2 and S = 3 with no spectrum need 2 × (3 + 4) = 14 floats, so the mapping must
    // hold at least 16 + 56 = 72 bytes. 64-bit arithmetic keeps the product of two int32 values
    // from overflowing.
    const int64_t floats = static_cast<int64_t>(n) * (static_cast<int64_t>(segments) + 4) +
                           (wantSpectrum ? static_cast<int64_t>(setup.nbrSamples) : 0);
    fits = floats <= static_cast<int64_t>((bytes - kHeaderBytes) / sizeof(float));
  }
  // Profiles start after the window records, at 16 + 16·n bytes, e.g. 48 for n = 2. Negative n is
  // treated as zero here, but fits is already false for it.
  const size_t results = kHeaderBytes + 16 * static_cast<size_t>(n < 0 ? 0 : n);

  if (failWord) {
    // The fill runs from the profiles to the end of the mapping, and only when the layout fits.
    if (fits) {
      auto* area = reinterpret_cast<float*>(block + results);
      const size_t floats = (bytes - results) / sizeof(float);
      for (size_t i = 0; i < floats; ++i) area[i] = kFailureFill;
    }
    reply(*failWord);
    return;
  }
  if (!fits || segments != setup.nbrSegments || buffer < 0 || buffer >= setup.nbrBufs) {
    reply(kMismatch);
    return;
  }

  // Flag bit 0 selects spectrum 1 instead of spectrum 0 for the synthetic generators.
  const int spectrum = (flags & 1) != 0 ? 1 : 0;
  const int64_t fill = SyntheticLastFill(buffer, ctx.recorder().FillCount(), setup.nbrBufs);
  auto* profiles = reinterpret_cast<float*>(block + results);
  for (int32_t k = 0; k < n; ++k) {
    double start = 0.0;
    double end = 0.0;
    std::memcpy(&start, block + kHeaderBytes + 16 * static_cast<size_t>(k), sizeof start);
    std::memcpy(&end, block + kHeaderBytes + 16 * static_cast<size_t>(k) + 8, sizeof end);
    for (int32_t s = 0; s < segments; ++s) {
      profiles[static_cast<size_t>(k) * segments + s] = SyntheticEventProfile(setup, spectrum, start, end, s, fill);
    }
  }
  if (wantSpectrum) {
    float* out = profiles + static_cast<size_t>(n) * segments;
    for (int32_t i = 0; i < setup.nbrSamples; ++i) out[i] = SyntheticEventSpectrum(setup, spectrum, i, fill);
  }
  // A successful reply is the segment count.
  reply(segments);
}

void Install(RecorderStandIn& recorder, std::optional<int32_t> failWord) {
  // failWord is captured by value, so each install fixes the reply mode until the next install.
  recorder.SetHandler(kGenerateSegProfilesEvent, [failWord](RequestContext& ctx) { Serve(ctx, failWord); });
}

}  // namespace

void InstallEventDataHandler(RecorderStandIn& recorder) { Install(recorder, std::nullopt); }

void SetEventDataFailure(RecorderStandIn& recorder, std::optional<int32_t> word) { Install(recorder, word); }

}  // namespace sorvik::sim
