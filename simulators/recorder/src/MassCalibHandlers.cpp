/*
 * Serves the change and get mass-calibration events as a multi-step hand-shake through the
 * descriptor's attribute fields. A first event with AttributeType 0 or 1 names the spectrum and is
 * marked consumed by setting AttributeType to -1. Each later event moves one field of one
 * calibration point, cycling through mass, tof, weight and label. A change reads the point count
 * from AttributeInt and, after 4 × count field events, saves the points for that spectrum. A get
 * copies the saved points and publishes their count in AttributeInt, then writes one field per
 * event; both handlers share one CalibState created at install.
 */
#include "recorder/MassCalibHandlers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recorder/DescriptorFields.h"
#include "recorder/RecorderNames.h"

namespace sorvik::sim {
namespace {

// What AttributeType holds once a first hand-shake has been taken.
constexpr int32_t kConsumed = -1;
// Indexed by field % 4, the position of a field within its point.
constexpr const char* kFieldNames[4] = {"mass", "tof", "weight", "label"};

struct CalibPoint {
  double mass = 0.0;
  double tof = 0.0;
  double weight = 0.0;
  std::string label;
};

// One transfer in progress. fieldsLeft counts the field events still due, and next numbers the
// next field across all points, so field 5 is the tof of point 1.
struct Exchange {
  int spectrum = 0;
  int64_t fieldsLeft = 0;
  int64_t next = 0;
  std::vector<CalibPoint> points;
};

// Handlers run on the dispatcher thread only, one at a time, so the state
// needs no lock.
struct CalibState {
  // Saved points for each spectrum, indexed by 0 or 1.
  std::array<std::vector<CalibPoint>, 2> store;
  // Change and get keep separate progress, so a get can run while a change is part way through.
  Exchange change;
  Exchange get;
};

bool IsSpectrum(int32_t v) { return v == 0 || v == 1; }

// Spectrum 1 uses the fields ending in 2. Parameters are formatted as p[i] or p2[i] for i below
// the count, which is clamped to 0–16 to stay inside the 16-element arrays.
void NoteLaw(RequestContext& ctx, const SharedMemoryDescriptor& d, int spectrum, int32_t nbrPoints) {
  const bool first = spectrum == 0;
  const int32_t count = first ? d.NbrMassCalibParams : d.NbrMassCalibParams2;
  std::string p;
  for (int32_t i = 0; i < std::clamp(count, 0, 16); ++i) {
    if (i > 0) p += ",";
    p += FormatDescriptorField(d, std::string(first ? "p[" : "p2[") + std::to_string(i) + "]");
  }
  ctx.Note("phase", "first");
  ctx.Note("spectrum", std::to_string(spectrum));
  ctx.Note("mode", std::to_string(first ? d.MassCalibMode : d.MassCalibMode2));
  ctx.Note("nbrParams", std::to_string(count));
  ctx.Note("p", p);
  ctx.Note("nbrPoints", std::to_string(nbrPoints));
}

// E.g. field 6 gives "point 1 weight".
std::string PointPhase(int64_t field) { return "point " + std::to_string(field / 4) + " " + kFieldNames[field % 4]; }

void ServeChange(CalibState& s, RequestContext& ctx) {
  ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
    Exchange& x = s.change;
    if (IsSpectrum(d.AttributeType)) {
      x = Exchange{};
      x.spectrum = d.AttributeType;
      // A negative count is taken as zero; fieldsLeft is then 0, and the empty list is saved at
      // once below.
      const int32_t n = std::max(d.AttributeInt, 0);
      x.fieldsLeft = int64_t{4} * n;
      // The reservation is capped at 4096 points; more points still fit because the vector grows.
      x.points.reserve(static_cast<size_t>(std::min(n, 4096)));
      d.AttributeType = kConsumed;
      NoteLaw(ctx, d, x.spectrum, n);
    } else if (x.fieldsLeft <= 0) {
      ctx.Note("phase", "stray");
      return;
    } else {
      const int64_t field = x.next;
      // The first field of each point starts a new point, so points.back() is the one being
      // filled.
      if (field % 4 == 0) x.points.emplace_back();
      CalibPoint& point = x.points.back();
      ctx.Note("phase", PointPhase(field));
      switch (field % 4) {
        case 0:
          point.mass = d.AttributeDouble;
          break;
        case 1:
          point.tof = d.AttributeDouble;
          break;
        case 2:
          point.weight = d.AttributeDouble;
          break;
        default:
          point.label.assign(d.AttributeObject, strnlen(d.AttributeObject, sizeof d.AttributeObject));
          break;
      }
      ctx.Note("value", FormatDescriptorField(d, field % 4 == 3 ? "AttributeObject" : "AttributeDouble"));
      ++x.next;
      --x.fieldsLeft;
    }
    // When the last field arrives, the points replace the stored list for that spectrum and the
    // exchange resets.
    if (x.fieldsLeft == 0) {
      s.store[x.spectrum] = std::move(x.points);
      x = Exchange{};
    }
  });
}

void ServeGet(CalibState& s, RequestContext& ctx) {
  ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
    Exchange& x = s.get;
    if (IsSpectrum(d.AttributeType)) {
      x = Exchange{};
      x.spectrum = d.AttributeType;
      // The points are copied, so a change that finishes meanwhile does not alter the points being
      // sent.
      x.points = s.store[x.spectrum];
      const int32_t n = static_cast<int32_t>(x.points.size());
      x.fieldsLeft = int64_t{4} * n;
      d.AttributeInt = n;
      d.AttributeType = kConsumed;
      NoteLaw(ctx, d, x.spectrum, n);
      return;
    }
    // After all fields are sent, or before any hand-shake, further events are noted as stray and
    // change nothing.
    if (x.fieldsLeft <= 0) {
      ctx.Note("phase", "stray");
      return;
    }
    const int64_t field = x.next;
    const CalibPoint& point = x.points[static_cast<size_t>(field / 4)];
    ctx.Note("phase", PointPhase(field));
    switch (field % 4) {
      case 0:
        d.AttributeDouble = point.mass;
        break;
      case 1:
        d.AttributeDouble = point.tof;
        break;
      case 2:
        d.AttributeDouble = point.weight;
        break;
      default:
        std::memset(d.AttributeObject, 0, sizeof d.AttributeObject);
        // Longer labels are cut, leaving a terminating NUL in the zero-filled field.
        std::memcpy(d.AttributeObject, point.label.data(), std::min(point.label.size(), sizeof d.AttributeObject - 1));
        break;
    }
    ctx.Note("value", FormatDescriptorField(d, field % 4 == 3 ? "AttributeObject" : "AttributeDouble"));
    ++x.next;
    --x.fieldsLeft;
  });
}

}  // namespace

void InstallMassCalibHandlers(RecorderStandIn& recorder) {
  // Both lambdas hold the shared state, so it lives as long as either handler.
  auto state = std::make_shared<CalibState>();
  recorder.SetHandler(kChangeMassCalibrationEvent, [state](RequestContext& ctx) { ServeChange(*state, ctx); });
  recorder.SetHandler(kGetMassCalibrationEvent, [state](RequestContext& ctx) { ServeGet(*state, ctx); });
}

}  // namespace sorvik::sim
