// "QxGetInterpSpecData": a spectrum resampled onto evenly spaced masses for
// plotting. Where the mass range holds more samples than points, each point
// shows the minimum and maximum of its bin of samples; otherwise every
// sample of the range is copied with its own mass.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QxToolDll.h"
#include "SorvikDll.h"
#include "json/JsonReply.h"
#include "methods/BufferSelection.h"
#include "methods/LiveDataMethods.h"
#include "qxtool/QxToolLock.h"

namespace sorvik::ws {
namespace {

// More points than any plot can show; bounds the work of one request (each
// point costs two mass conversions under the QxToolDll lock).
constexpr int kMaxPoints = 100000;

constexpr double kNone = 1e100;  // start of the running minima; -kNone of the maxima

// A sample position truncated and held within [0, nbrSamples - 1]; taken in
// double first, so positions beyond any int (or not a number) stay defined.
int32_t ClampedSample(double position, int32_t nbrSamples) {
  double v = std::trunc(position);
  if (!(v >= 0.0)) v = 0.0;
  if (v >= nbrSamples) v = nbrSamples - 1;
  return static_cast<int32_t>(v);
}

struct Plot {
  std::vector<double> x, yMax, yMin;
  double yMinAll = kNone, yMaxAll = -kNone, yMinPos = kNone;

  void Note(double minimum, double maximum, double minimumPositive) {
    yMinAll = std::min(yMinAll, minimum);
    yMaxAll = std::max(yMaxAll, maximum);
    yMinPos = std::min(yMinPos, minimumPositive);
  }

  void Append(double mass, double maximum, double minimum, double minimumPositive, bool logScale) {
    x.push_back(mass);
    if (!logScale) {
      yMax.push_back(maximum);
      yMin.push_back(minimum);
    } else if (minimumPositive < kNone) {
      yMax.push_back(std::log10(maximum));
      yMin.push_back(std::log10(minimumPositive));
    } else {
      yMax.push_back(-kNone);
      yMin.push_back(-kNone);
    }
  }
};

// The spectrum into y (NbrSamples values). specType: 1 / -1 the
// time-of-flight spectrum of the newest buffer (first / second), 2 / -2 the
// sum spectrum, all normalised.
int32_t ReadSpectrum(const SharedMemoryDescriptor& d, int specType, int segStart, int segEnd, LiveArray<double>& y) {
  const int64_t samples = std::max(d.NbrSamples, 0);
  if (specType == 2) return _QxGetSumSpectrumFromShMem(y.data(), true);
  if (specType == -2) return _QxGetSumSpectrumFromShMem2(y.data(), true);
  // Segment indices -1, -1 read a whole buffer; room for it, and the
  // first segment is plotted.
  const bool whole = segStart == -1 && segEnd == -1;
  LiveArray<float> floats;
  if (!floats.Allocate(whole ? samples * std::max(d.NbrSegments, 0) : samples)) return QxError;
  const int32_t buf = LatestBufferIndex(d);
  const int32_t status = specType == 1 ? _QxGetTofSpectrumFromShMem(floats.data(), segStart, segEnd, buf, true)
                                       : _QxGetTofSpectrumFromShMem2(floats.data(), segStart, segEnd, buf, true);
  for (int64_t i = 0; i < samples; ++i) y[i] = floats[i];
  return status;
}

void GetInterpSpecData(const ApiArgs& args, cJSON* reply) {
  const int specType = args.Int(0);
  const int axisType = args.Int(1);
  const int segStart = args.Int(2);
  const int segEnd = args.Int(3);
  const int nbrPoints = std::min(args.Int(4), kMaxPoints);
  const double xMin = args.Double(5);
  const double xMax = args.Double(6);
  const bool logScale = args.Bool(7);

  if (nbrPoints < 2) return AddText(reply, "error", "nbrPoints must be >= 2");
  if (!(xMin < xMax)) return AddText(reply, "error", "xMin must be smaller than xMax");
  if (specType != -2 && specType != -1 && specType != 1 && specType != 2) {
    return AddText(reply, "error", "valid specTypes: -2, -1, 1 and 2");
  }
  if (axisType < -2 || axisType > 3) return AddText(reply, "error", "valid axisTypes: -2 to 3");

  const double step = (xMax - xMin) / (nbrPoints - 1);
  cJSON_AddNumberToObject(reply, "xMinVal", xMin);
  cJSON_AddNumberToObject(reply, "xMaxVal", xMax);
  cJSON_AddBoolToObject(reply, "logarithmic", logScale);

  SharedMemoryDescriptor d{};
  const int32_t described = _QxGetDescriptor(&d);
  if (described != QxSuccess) return AddStatus(reply, described);

  const int32_t n = d.NbrSamples;
  LiveArray<double> y;
  int32_t status = QxError;
  if (n <= 0) {
    status = QxNoData;  // nothing to plot, and no sample to clamp to
  } else if (y.Allocate(n)) {
    status = ReadSpectrum(d, specType, segStart, segEnd, y);
  }

  double params[16];
  std::memcpy(params, axisType >= 0 ? d.p : d.p2, sizeof params);
  const int mode = axisType >= 0 ? d.MassCalibMode : d.MassCalibMode2;
  Plot plot;
  if (n > 0 && y.size() == static_cast<size_t>(n)) {
    double lo = 0.0;
    double hi = 0.0;
    WithQxToolLock([&] {
      lo = _QxMass2Tof(xMin, mode, params);
      hi = _QxMass2Tof(xMax, mode, params);
    });
    const double first = std::trunc(lo);
    const double last = std::trunc(hi);
    if (nbrPoints < last - first + 1) {
      // Bin edges: point i spans the masses xMin + (i -+ 0.5) * step.
      std::vector<double> edges(static_cast<size_t>(nbrPoints) + 1);
      WithQxToolLock([&] {
        for (int i = 0; i <= nbrPoints; ++i) edges[i] = _QxMass2Tof(xMin + (i - 0.5) * step, mode, params);
      });
      for (int i = 0; i < nbrPoints; ++i) {
        const int32_t ia = ClampedSample(edges[i] + 0.5, n);
        const int32_t ib = ClampedSample(edges[i + 1] + 0.5, n);
        if (ia >= ib) continue;
        double minimum = kNone, maximum = -kNone, minimumPositive = kNone;
        for (int32_t k = ia; k < ib; ++k) {
          minimum = std::min(minimum, y[k]);
          maximum = std::max(maximum, y[k]);
          if (y[k] > 0.0) minimumPositive = std::min(minimumPositive, y[k]);
        }
        if (minimum == kNone || maximum == -kNone) continue;
        plot.Append(xMin + i * step, maximum, minimum, minimumPositive, logScale);
        plot.Note(minimum, maximum, minimumPositive);
      }
    } else {
      const int32_t from = ClampedSample(first - 1.0, n);
      const int32_t to = ClampedSample(last + 1.0, n);
      std::vector<double> masses(from < to ? static_cast<size_t>(to - from) : 0);
      WithQxToolLock([&] {
        for (size_t j = 0; j < masses.size(); ++j) masses[j] = _QxTof2Mass(from + static_cast<double>(j), mode, params);
      });
      for (int32_t k = from; k < to; ++k) {
        const double v = y[k];
        plot.Append(masses[k - from], v, v, v > 0.0 ? v : kNone, logScale);
        plot.Note(v, v, v > 0.0 ? v : kNone);
      }
    }
  }

  cJSON_AddNumberToObject(reply, "yMinVal", plot.yMinAll);
  cJSON_AddNumberToObject(reply, "yMaxVal", plot.yMaxAll);
  cJSON_AddNumberToObject(reply, "yMinValPos", plot.yMinPos);
  cJSON* triples = cJSON_AddArrayToObject(reply, "yArray");
  for (size_t j = 0; triples != nullptr && j < plot.x.size(); ++j) {
    const double triple[3] = {plot.x[j], plot.yMax[j], plot.yMin[j]};
    cJSON_AddItemToArray(triples, cJSON_CreateDoubleArray(triple, 3));
  }
  AddStatus(reply, status);
}

}  // namespace

void AddInterpolationMethod(MethodTable& table) {
  table["QxGetInterpSpecData"] = {{{kParamInteger, "specType"},
                                   {kParamInteger, "axisType"},
                                   {kParamInteger, "seg. start index"},
                                   {kParamInteger, "seg. end index"},
                                   {kParamInteger, "nbr points"},
                                   {kParamFloat, "xMin"},
                                   {kParamFloat, "xMax"},
                                   {kParamBoolean, "log scale"}},
                                  GetInterpSpecData};
}

}  // namespace sorvik::ws
