// The mass-calibration exports, over the process-wide current law.
#include <cstring>
#include <vector>

#include "QxToolDll.h"
#include "calibration/CurrentMassCalibration.h"
#include "platform/ExportGuard.h"

using sorvik::platform::GuardedExport;
using sorvik::tools::CurrentMassCalibrationLock;
using sorvik::tools::MassCalibration;

QX_EXPORT double _QxTof2Mass(double sampleIndex, int mode, double* params) {
  return GuardedExport("_QxTof2Mass", -1.0, [&] {
    CurrentMassCalibrationLock lock;
    // Select may replace the current law and overwrites its parameters, so the law is used only
    // while the lock is held.
    MassCalibration* law = lock.Select(mode, params);
    return law == nullptr ? -1.0 : law->Tof2Mass(sampleIndex);
  });
}

QX_EXPORT double _QxMass2Tof(double mass, int mode, double* params) {
  return GuardedExport("_QxMass2Tof", -1.0, [&] {
    CurrentMassCalibrationLock lock;
    MassCalibration* law = lock.Select(mode, params);
    return law == nullptr ? -1.0 : law->Mass2Tof(mass);
  });
}

QX_EXPORT QxRetVal _QxMassCalibrate(int mode, int nbrPoints, double* mass, double* sampleIndex, double* weight,
                                    int* nbrParams, double* params, double* startP1, double* startP2) {
  return GuardedExport("_QxMassCalibrate", QxError, [&] {
    CurrentMassCalibrationLock lock;
    // Unlike Select, this keeps the parameters that an existing law of this mode already holds;
    // the mode 3 calibration starts its first fit from them.
    if (!lock.MassCalibrationFactory(mode)) {
      return QxOutOfBounds;
    }
    MassCalibration* law = lock.Law();
    const int n = law->ParamCount();
    if (nbrParams == nullptr) {
      return QxError;
    }
    // A count that is too small is answered with the needed one, so a caller can retry with a
    // large enough array. The mode change has already happened by then.
    if (*nbrParams < n) {
      *nbrParams = n;
      return QxError;
    }
    if (nbrPoints < 0 || mass == nullptr || sampleIndex == nullptr || params == nullptr) {
      return QxError;
    }
    // The unit weights live until the lambda returns, so the pointer stays valid through
    // Calibrate.
    std::vector<double> ones;
    if (weight == nullptr) {
      ones.assign(static_cast<std::size_t>(nbrPoints), 1.0);
      weight = ones.data();
    }
    // On failure nothing is written to params, but the current law keeps whatever the failed fit
    // left.
    if (!law->Calibrate(nbrPoints, mass, sampleIndex, weight)) {
      return QxError;
    }
    for (int k = 0; k < n; ++k) {
      params[k] = law->GetParam(k);
    }
    if (startP1 != nullptr) {
      *startP1 = law->StartP1();
    }
    if (startP2 != nullptr) {
      *startP2 = law->StartP2();
    }
    // When the array is larger than needed, only n values were written, and the true count is
    // reported with QxValueAdjusted.
    if (*nbrParams == n) {
      return QxSuccess;
    }
    *nbrParams = n;
    return QxValueAdjusted;
  });
}

QX_EXPORT QxRetVal _QxGetMassCalibInfo(int mode, char* description, int* nbrParams) {
  return GuardedExport("_QxGetMassCalibInfo", QxError, [&] {
    CurrentMassCalibrationLock lock;
    if (!lock.MassCalibrationFactory(mode)) {
      return QxOutOfBounds;
    }
    const MassCalibration* law = lock.Law();
    if (description != nullptr) {
      // This copies all kMassCalibrationDescriptionSize bytes, so the caller's buffer must hold
      // that many.
      std::memcpy(description, law->Description(), sorvik::tools::kMassCalibrationDescriptionSize);
    }
    if (nbrParams != nullptr) {
      *nbrParams = law->ParamCount();
    }
    return QxSuccess;
  });
}

QX_EXPORT QxRetVal _QxMakeMqAxis(double* axis, int nbrSamples, int mode, double* params) {
  return GuardedExport("_QxMakeMqAxis", QxError, [&] {
    // These pointers are checked before the lock is taken; a nbrSamples of 0 or less writes
    // nothing.
    if (axis == nullptr || params == nullptr) {
      return QxError;
    }
    CurrentMassCalibrationLock lock;
    const MassCalibration* law = lock.Select(mode, params);
    if (law == nullptr) {
      return QxError;
    }
    law->MassAxis(axis, nbrSamples);
    return QxSuccess;
  });
}
