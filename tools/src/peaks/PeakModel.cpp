/*
 * Converts the seven-value peak array to and from PeakModel and evaluates the Gauss/Lorentz blend
 * with a width chosen by side. It also maps the mixing fraction to and from the unbounded value q
 * that the fitters vary.
 */
#include "peaks/PeakModel.h"

#include <cmath>

namespace sorvik::tools {

PeakModel PeakModelFromArray(const double* values) {
  PeakModel m;
  m.offset = values[0];
  m.slope = values[1];
  m.amplitude = values[2];
  m.fwhmLo = values[3];
  m.fwhmHi = values[4];
  m.position = values[5];
  m.mixing = values[6];
  return m;
}

void PeakModelToArray(const PeakModel& model, double* values) {
  values[0] = model.offset;
  values[1] = model.slope;
  values[2] = model.amplitude;
  values[3] = model.fwhmLo;
  values[4] = model.fwhmHi;
  values[5] = model.position;
  values[6] = model.mixing;
}

double PeakShape(double d, double wLo, double wUp, double s) {
  // d of exactly 0 takes wLo, so the centre belongs to the lower side.
  const double w = d > 0.0 ? wUp : wLo;
  if (s == 0.0) {
    return GaussPart(d, w);
  }
  if (s == 1.0) {
    return LorentzPart(d, w);
  }
  return (1.0 - s) * GaussPart(d, w) + s * LorentzPart(d, w);
}

double EvaluatePeakModel(const PeakModel& model, double x) {
  return model.offset + model.slope * x +
         model.amplitude * PeakShape(x - model.position, model.fwhmLo, model.fwhmHi, model.mixing);
}

double MixingFromFitValue(double q) { return 0.5 * std::tanh(q) + 0.5; }

double FitValueFromMixing(double s) {
  if (s <= 0.0) {
    return -1e100;
  }
  if (s >= 1.0) {
    return 1e100;
  }
  // For example, s = 0.5 gives 0.5*ln(1) = 0, and MixingFromFitValue(0) = 0.5*tanh(0) + 0.5 = 0.5,
  // which round-trips.
  return 0.5 * std::log(s / (1.0 - s));
}

}  // namespace sorvik::tools
