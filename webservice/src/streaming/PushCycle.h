// What a WebSocket push thread sends for one new acquisition buffer.
//
// For each subscribed kind, in this order, a JSON text frame (cJSON's
// formatted print) and, for the kinds that carry data, a binary frame of
// little-endian 32-bit floats:
//   1 progress      {"progress", "nextBinaryData": null}
//   2 axis          {"progress", "nextBinaryData": {"name": "TofAxis",
//                   "dataDim": [NbrSamples], "label"}} + the axis values,
//                   only when the cached axis was refreshed
//   3 tof spectrum  "TofSpectrum", dataDim [NbrSamples] or
//                   [NbrSamples, rows] + the values, row after row
//   4 sum spectrum  "SumSpectrum", [NbrSamples]
//   5 peak table    {"peakPar": [{"mass", "loMass", "hiMass", "label"}]},
//                   only when the cached table's length differs from
//                   NbrPeaks; no binary frame
//   6 stick         "StickSpectrum", [NbrPeaks]
//   7 profiles      "SegmentProfile", [NbrSegments, count] with "peakIndex"
//                   + count rows of NbrSegments values
// "progress" is {"bufIndex", "writeIndex"} of the descriptor as last read.
// A kind whose read fails is left out of the cycle (its frames would carry
// the buffer's old content, sized for the new dimensions, as after the
// recorder changed them); profile rows of a failed read, or of an index
// outside the peak table, are zeros.
//
// Thread-safety: one push thread per PushBuffers; the readers of SorvikDll
// are called without a lock of SorvikWS, the axis under the QxToolDll lock.
#ifndef SORVIK_WEBSERVICE_PUSH_CYCLE_H_
#define SORVIK_WEBSERVICE_PUSH_CYCLE_H_

#include <cstddef>
#include <string>

#include "SorvikRecords.h"
#include "streaming/WebSocketCommands.h"

namespace sorvik::ws {

// Where one connection's frames go.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // True while frames may still be sent (the connection's slot is open);
  // tested before each kind.
  virtual bool Open() const = 0;
  // Send one text frame; false when it could not be sent.
  virtual bool SendText(const std::string& text) = 0;
  // An announcement and the binary frame it announces, with no other data
  // frame of the connection between them; false when either failed.
  virtual bool SendPair(const std::string& text, const float* values, size_t count) = 0;
};

// Refreshes the cached axis in *buffers when its length differs from
// NbrSamples, `axisType` differs from the cached type, or one of the
// descriptor's 16 p parameters differs from the cached ones (NaN always
// differs). On a refresh stores the axis (as floats), its label, the type
// and the parameters and returns true; else changes nothing and returns
// false. An axis the library cannot give (an unknown type) is cached as
// zeros with an empty label.
bool RefreshXAxis(const SharedMemoryDescriptor& descriptor, int32_t axisType, PushBuffers* buffers);

// Sends the kinds `settings` subscribes to for the buffer that `descriptor`
// announced (filled by the wait for new data); the descriptor is read again
// before each data kind.
void SendSubscribedKinds(SharedMemoryDescriptor* descriptor, const SubscriptionSettings& settings, PushBuffers* buffers,
                         FrameSink& sink);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_PUSH_CYCLE_H_
