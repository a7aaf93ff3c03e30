// The stand-in's mass calibrations: one store per spectrum (0 first, 1
// second) served through the change and get calibration requests.
//
// A calibration is the law, its parameters (the descriptor's MassCalibMode,
// NbrMassCalibParams and p, or the "2" fields) and its points (mass, time of
// flight, weight, label). The law lives in the descriptor, where clients
// write it and read it; the store keeps the points.
//
// Both requests are one first hand-shake and four per point:
//   change  first: AttributeType = spectrum, AttributeInt = point count (the
//           law already written); then per point AttributeDouble = mass,
//           time of flight, weight, and AttributeObject = label. The points
//           replace the store's once the last one has arrived.
//   get     first: AttributeType = spectrum; the stand-in answers
//           AttributeInt = point count; then per hand-shake it leaves the
//           next field in AttributeDouble or AttributeObject.
// The stand-in consumes AttributeType at each first hand-shake (sets it to
// -1); a hand-shake that finds a spectrum there starts a new exchange, so
// the counting resynchronises after a client that gave up midway.
//
// Log fields per hand-shake: "phase" ("first", "point <k> mass|tof|weight|
// label", or "stray" for a hand-shake outside an exchange); with "first" the
// spectrum, mode, nbrParams, p (valid entries, ',') and nbrPoints; with a
// point its "value".
#ifndef SORVIK_SIMULATORS_RECORDER_MASS_CALIB_HANDLERS_H_
#define SORVIK_SIMULATORS_RECORDER_MASS_CALIB_HANDLERS_H_

#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

// Installs the two handlers with empty point stores.
void InstallMassCalibHandlers(RecorderStandIn& recorder);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_MASS_CALIB_HANDLERS_H_
