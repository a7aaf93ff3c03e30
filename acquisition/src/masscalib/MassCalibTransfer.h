// Mass-calibration transfer: passes a calibration (law, parameters and the
// points it was fitted from) to the recorder and reads one back, for the
// first (spectrum 0) or the second (spectrum 1) time-of-flight spectrum.
//
// Both directions stream the points through the request mailbox one field
// per hand-shake: a first hand-shake for the law, the parameters and the
// point count, then four per point (mass, time of flight, weight, label),
// all under one hold of the RC mutex. Hand-shakes poll in 1 ms steps up to
// the API time-out. A first hand-shake starts the recorder's transfer over
// (it carries the spectrum in AttributeType, which the recorder clears when
// it takes it), so a transfer left part-way owes the recorder only the
// answer that may still come: its event stays set, and the next request of
// any process waits for that answer first (requests/OwedHandshakes.h).
//
// Caller arrays: mass, tof and weight hold nbrPoints doubles each; a label
// block holds nbrPoints labels of 256 bytes, label k at byte 256 * k,
// NUL-terminated.
//
// Thread-safety: any thread; one transfer excludes every other request of
// all client processes for its duration.
#ifndef SORVIK_ACQUISITION_MASS_CALIB_TRANSFER_H_
#define SORVIK_ACQUISITION_MASS_CALIB_TRANSFER_H_

#include <cstddef>
#include <cstdint>

namespace sorvik::acquisition {

// The parameter array of a law holds at most this many values.
inline constexpr int32_t kMaxMassCalibParams = 16;
// Most points a transfer carries either way. Each costs four round trips
// to the recorder, so a larger count from the recorder is refused rather
// than followed, and one that could not be read back is not sent.
inline constexpr int32_t kMaxMassCalibPoints = 0xFFFF;
// Size of one label of a label block.
inline constexpr size_t kMassCalibLabelSize = 256;

// Sends a calibration for `spectrum`. `weight` may be null (every weight is
// then 1.0), `labels` too (empty labels are sent). Returns
// QxRecorderNotRunning; QxAcquisitionActive while an acquisition is active;
// QxError bad arguments (a needed array null, a negative count, more than
// kMaxMassCalibParams parameters or kMaxMassCalibPoints points) or the
// request could not be written or sent; QxTimeout RC mutex not had, what an
// earlier exchange owed could not be paid, or a hand-shake not served in
// time (logged; the transfer ends there, its event left set for the answer
// that may still come); QxRecorderNotRunning also when the recorder ended
// or was replaced during the transfer; QxSuccess.
int32_t ChangeMassCalib(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints, const double* mass,
                        const double* tof, const double* weight, const char* labels, int spectrum);

// Reads the calibration of `spectrum`. *nbrParams and *nbrPoints are in/out
// counts; `mode` and `labels` may be null.
// With *nbrParams >= 1, p and mode given, *nbrPoints == 0 and no point
// arrays, mode and parameters come straight from the descriptor (no
// request): QxValueAdjusted when the real parameter count differs from
// *nbrParams (it is stored), else QxSuccess.
// Otherwise the calibration is requested with its points: the first
// min(real, *nbrPoints) points and min(real, *nbrParams) parameters are
// copied, the real counts and the mode stored; QxValueAdjusted when a caller
// count was too small, else QxSuccess.
// Returns QxRecorderNotRunning (also when the recorder ended or was
// replaced during the transfer); QxError bad arguments (a count pointer
// null, a needed array null), or the request, or a reply, could not be
// exchanged (nothing of it reported), or the recorder announced more than
// kMaxMassCalibPoints points (logged); QxTimeout RC mutex not had, what an
// earlier exchange owed could not be paid, or a hand-shake not served in
// time (as for ChangeMassCalib). On every failure the counts, the mode and
// the point arrays are left unwritten (p may hold the parameters already
// read).
int32_t QueryMassCalib(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass, double* tof,
                       double* weight, char* labels, int spectrum);

// Sets the acquisition parameters for a single-ion measurement by the digitiser
// kind (DaqMode) and stores its bit count and signal polarity. Returns
// QxRecorderNotRunning; QxAcquisitionActive while an acquisition is active;
// QxError a null output, an unsupported digitiser (logged, after the loop
// counts were set) or descriptor values that would divide by zero (nothing
// set); QxSuccess.
int32_t ConfigureForSingleIonMeasurement(int32_t* nbrBits, bool* negativeSignal);

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_MASS_CALIB_TRANSFER_H_
