#include "calibration/CurrentMassCalibration.h"

#include <memory>

namespace sorvik::tools {
namespace {

// Lives until the library is unloaded. The law goes under the lock, so a
// conversion still running at that moment finishes first.
struct Current {
  ~Current() {
    std::lock_guard<std::mutex> hold(mu);
    law.reset();
  }
  std::mutex mu;
  std::unique_ptr<MassCalibration> law;
};

Current& TheCurrent() {
  static Current current;
  return current;
}

}  // namespace

CurrentMassCalibrationLock::CurrentMassCalibrationLock() : lock_(TheCurrent().mu) {}

CurrentMassCalibrationLock::~CurrentMassCalibrationLock() = default;

bool CurrentMassCalibrationLock::MassCalibrationFactory(int mode) {
  std::unique_ptr<MassCalibration>& law = TheCurrent().law;
  if (law != nullptr && law->Mode() == mode) {
    return true;
  }
  law.reset();
  law = MakeMassCalibration(mode);
  return law != nullptr;
}

MassCalibration* CurrentMassCalibrationLock::Select(int mode, const double* params) {
  if (!MassCalibrationFactory(mode) || params == nullptr) {
    return nullptr;
  }
  MassCalibration* law = TheCurrent().law.get();
  const int n = law->ParamCount();
  for (int k = 0; k < n; ++k) {
    law->SetParam(k, params[k]);
  }
  return law;
}

MassCalibration* CurrentMassCalibrationLock::Law() const { return TheCurrent().law.get(); }

}  // namespace sorvik::tools
