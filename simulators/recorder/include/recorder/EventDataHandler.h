// The stand-in's side of "SORVIKGenerateSegProfilesFromEventData": segment
// profiles for client-given windows, exchanged through the client's own
// mapping, whose name the request carries in AttributeObject.
//
// The block (little-endian, no gaps; n windows, S segments, N samples):
//   0 n, 4 S, 8 buffer index, 12 flags (int32 each; flags bit 0 the
//   client's option, bit 1 a spectrum is asked for), 16 n pairs of doubles
//   (window start, end), then float[n][S] profiles, then float[N] spectrum.
// The stand-in fills profile k, segment s with SyntheticEventProfile() of the
// buffer's last fill (the second spectrum's data when the option bit is set)
// and the spectrum with SyntheticEventSpectrum(), and leaves word 4 at S. It
// reports a failure the recorder's way, by writing another value into word 4:
// QxOutOfBounds (6) for a block that does not match its acquisition (S, buffer
// index, negative n) or a mapping too small for it.
//
// Each request notes in the log: AttributeObject, n, S, buffer, flags,
// mapping (its size in bytes) and reply (the value left in word 4).
//
// The knob re-installs the handler; call it from any thread.
#ifndef SORVIK_SIMULATORS_RECORDER_EVENT_DATA_HANDLER_H_
#define SORVIK_SIMULATORS_RECORDER_EVENT_DATA_HANDLER_H_

#include <cstdint>
#include <optional>

#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

// Installs the handler with the knob at its default (no forced failure).
void InstallEventDataHandler(RecorderStandIn& recorder);

// With a word, every request fails: the stand-in fills the result areas
// with 99 (so a client that reads them anyway is caught) and writes `word`
// into word 4. nullopt: serve normally.
void SetEventDataFailure(RecorderStandIn& recorder, std::optional<int32_t> word);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_EVENT_DATA_HANDLER_H_
