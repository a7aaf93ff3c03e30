// The process-wide current mass calibration: the one law object behind the
// calibration exports and every tool that converts between mass and sample
// index with a caller's mode and parameters.
//
// The law is replaced whenever a caller asks for another mode, and its
// parameters are overwritten by each conversion, so a caller must hold the
// lock from selecting the law to its last use of it. All access goes
// through CurrentMassCalibrationLock (or WithMassCalibration, which wraps
// it); the law object must not be used after the lock is released.
//
// Thread-safety: one internal mutex serialises all holders, in this process.
// The lock is not recursive: a thread that holds it must not take it again
// (nor call a calibration export, which takes it).
#ifndef SORVIK_TOOLS_CURRENT_MASS_CALIBRATION_H_
#define SORVIK_TOOLS_CURRENT_MASS_CALIBRATION_H_

#include <mutex>
#include <utility>

#include "calibration/MassCalibration.h"

namespace sorvik::tools {

class CurrentMassCalibrationLock {
 public:
  // Blocks until this thread holds the current law.
  CurrentMassCalibrationLock();
  ~CurrentMassCalibrationLock();
  CurrentMassCalibrationLock(const CurrentMassCalibrationLock&) = delete;
  CurrentMassCalibrationLock& operator=(const CurrentMassCalibrationLock&) = delete;

  // Makes the law of `mode` current. A current law of that mode is kept
  // with its parameters; otherwise it is replaced by a new law with every
  // parameter 0.0. For a mode outside 0..5 the current law is deleted and
  // false returned. Returns true otherwise.
  bool MassCalibrationFactory(int mode);

  // MassCalibrationFactory(mode), then the law's N parameters are taken
  // from params[0..N-1] (N from the mode). Returns the law, or null for an
  // unknown mode or a null `params` (the mode change has then happened).
  MassCalibration* Select(int mode, const double* params);

  // The current law; null before the first selection and after an
  // unknown mode.
  MassCalibration* Law() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Runs fn(MassCalibration&) with the current law set to `mode` and
// params[0..N-1], holding the lock throughout. Returns false without
// running fn when the mode is unknown or params is null.
// REQUIRES: fn does not take the lock again.
template <typename F>
bool WithMassCalibration(int mode, const double* params, F&& fn) {
  CurrentMassCalibrationLock lock;
  MassCalibration* law = lock.Select(mode, params);
  if (law == nullptr) {
    return false;
  }
  std::forward<F>(fn)(*law);
  return true;
}

}  // namespace sorvik::tools

#endif  // SORVIK_TOOLS_CURRENT_MASS_CALIBRATION_H_
