/*
 * Sends a mass calibration for spectrum 0 or 1 to the recorder, or reads one back, through counted
 * hand-shakes over the shared descriptor. ChangeMassCalib makes one first exchange that carries
 * the calibration law and the point count, then four exchanges per point, each carrying one field
 * through the descriptor's attribute fields. QueryMassCalib reads a law-only request straight from
 * the descriptor. Otherwise it runs the same kind of sequence in reverse and collects every point
 * before it writes to the caller's arrays. The exports differ only in the spectrum index and in
 * whether a label block is passed.
 */
#include "masscalib/MassCalibTransfer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "SorvikDll.h"
#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

// The first hand-shake of a set and every hand-shake of a get give up when
// the poll count reaches the time-out, the point hand-shakes of a set only
// once it is exceeded.
constexpr PollSpec kPollReaches{PollSpec::Order::kTestFirst, 1, 0, PollSpec::Compare::kReaches, 0};
constexpr PollSpec kPollExceeds{PollSpec::Order::kTestFirst, 1, 0, PollSpec::Compare::kExceeds, 0};

// Labels travel with at most this many characters.
constexpr size_t kMaxLabelChars = kMassCalibLabelSize - 2;

// These accessors return references or pointers, so the same code can write or read either
// spectrum. Spectrum 0 selects the first fields and any other value selects the second. Every
// caller has already limited spectrum to 0 or 1.
int32_t& ModeOf(SharedMemoryDescriptor& d, int spectrum) { return spectrum == 0 ? d.MassCalibMode : d.MassCalibMode2; }
int32_t& CountOf(SharedMemoryDescriptor& d, int spectrum) {
  return spectrum == 0 ? d.NbrMassCalibParams : d.NbrMassCalibParams2;
}
double* ParamsOf(SharedMemoryDescriptor& d, int spectrum) { return spectrum == 0 ? d.p : d.p2; }

// A count the parameter array cannot hold is not a real one.
int32_t UsableCount(int32_t count) { return std::clamp(count, int32_t{0}, kMaxMassCalibParams); }

// Copies label `k` of a block (at most kMaxLabelChars characters, never
// past the label's own 256 bytes) into `field`, cleared first.
void CopyLabel(char* field, size_t fieldSize, const char* block, int64_t k) {
  // Clearing first leaves zero bytes after the copied characters. A null block therefore sends an
  // empty label for every point.
  std::memset(field, 0, fieldSize);
  if (block == nullptr) return;
  // Labels sit back to back in the block, so with 256-byte labels, label 2 starts at byte 512.
  // strnlen stops at kMaxLabelChars even when a label has no terminator.
  const char* label = block + kMassCalibLabelSize * static_cast<size_t>(k);
  std::memcpy(field, label, strnlen(label, kMaxLabelChars));
}

// One received calibration point, built up field by field over four hand-shakes.
struct Point {
  double mass = 0.0;
  double tof = 0.0;
  double weight = 0.0;
  std::string label;
};

}  // namespace

int32_t ChangeMassCalib(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints, const double* mass,
                        const double* tof, const double* weight, const char* labels, int spectrum) {
  UpdateThread* ctx = nullptr;
  // AdmitRequest fills ctx; any status other than QxSuccess is passed straight back to the caller.
  const int32_t admitted = AdmitRequest(StateRule::kRefuseWhileActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  // Nothing may be written past the parameter array, and a negative count
  // names no calibration.
  if (spectrum != 0 && spectrum != 1) return QxError;
  if (nbrParams < 0 || nbrParams > kMaxMassCalibParams || nbrPoints < 0 || nbrPoints > kMaxMassCalibPoints) {
    return QxError;
  }
  // Only mass and tof are required. A null weight sends 1.0 for each point, and a null label block
  // sends empty labels.
  if (nbrPoints >= 1 && (mass == nullptr || tof == nullptr)) return QxError;
  if (nbrParams >= 1 && p == nullptr) return QxError;

  HandshakeSpec handshake;
  handshake.event = EventId::kChangeMassCalibration;
  handshake.poll = kPollReaches;
  handshake.timeoutText = "SorvikDll: Timeout in QxSetMassCalib function\n";
  RequestSession session(*ctx);
  int32_t status = session.Open(handshake);
  if (status != QxSuccess) return status;

  // The count is held in 64 bits, so four times any int32 point count cannot overflow. Field i
  // belongs to point i / 4 and is of kind i % 4. For example, i = 6 is the weight of point 1, and
  // 3 points take 12 exchanges.
  const int64_t fields = int64_t{4} * nbrPoints;
  auto writeField = [&](SharedMemoryDescriptor& d, int64_t i) {
    const int64_t k = i / 4;
    switch (i % 4) {
      case 0:
        d.AttributeDouble = mass[k];
        break;
      case 1:
        d.AttributeDouble = tof[k];
        break;
      case 2:
        d.AttributeDouble = weight != nullptr ? weight[k] : 1.0;
        break;
      default:
        CopyLabel(d.AttributeObject, sizeof d.AttributeObject, labels, k);
        break;
    }
  };
  // A first hand-shake starts the recorder's transfer over, so a transfer
  // left part-way owes only the answer that may still come (its event stays
  // set for it): nothing is sent after it until it came.
  status = session.CountedExchange(
      [&](SharedMemoryDescriptor& d) {
        // The first exchange writes the law (count, parameters and mode). AttributeType tells the
        // recorder which spectrum is meant, and AttributeInt how many points follow.
        CountOf(d, spectrum) = nbrParams;
        std::copy(p, p + nbrParams, ParamsOf(d, spectrum));
        ModeOf(d, spectrum) = mode;
        d.AttributeType = spectrum;
        d.AttributeInt = nbrPoints;
      },
      handshake, {});

  handshake.poll = kPollExceeds;
  // The loop stops at the first status that is not QxSuccess, and that status goes to Conclude. If
  // the first exchange already failed, no point is sent.
  for (int64_t i = 0; i < fields && status == QxSuccess; ++i) {
    status = session.CountedExchange([&](SharedMemoryDescriptor& d) { writeField(d, i); }, handshake, {});
  }
  return session.Conclude(status);
}

int32_t QueryMassCalib(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass, double* tof,
                       double* weight, char* labels, int spectrum) {
  // nbrParams and nbrPoints are in-out: on entry they give the room in the caller's arrays, and on
  // return they hold the recorder's counts. Unlike the set, a get with points needs weight as
  // well.
  if (nbrParams == nullptr || nbrPoints == nullptr) return QxError;
  if (*nbrPoints >= 1 && (mass == nullptr || tof == nullptr || weight == nullptr)) return QxError;
  if (*nbrParams >= 1 && p == nullptr) return QxError;
  if (spectrum != 0 && spectrum != 1) return QxError;

  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kNone, &ctx);
  if (admitted != QxSuccess) return admitted;
  RequestSession session(*ctx);
  // If LockRc fails, the query reports QxTimeout and leaves every output untouched.
  if (!session.LockRc()) return QxTimeout;

  // Saved because *nbrParams is overwritten with the recorder's count.
  const int32_t callerParams = *nbrParams;
  int32_t realMode = 0;
  int32_t count = 0;
  // Copies the parameters, as many as both counts allow; a read that fails
  // reports nothing.
  auto readLaw = [&](SharedMemoryDescriptor& d) {
    realMode = ModeOf(d, spectrum);
    count = UsableCount(CountOf(d, spectrum));
    // If the recorder holds 5 parameters and the caller has room for 3, then 3 are copied and
    // count stays 5. A negative count is clamped to 0, and nothing is copied.
    const int32_t n = std::min(count, callerParams);
    if (n > 0) std::copy(ParamsOf(d, spectrum), ParamsOf(d, spectrum) + n, p);
  };

  // The law-only form asks for no points and passes null point arrays. It is answered from the
  // descriptor without any hand-shake.
  const bool descriptorForm = callerParams >= 1 && p != nullptr && mode != nullptr && *nbrPoints == 0 &&
                              mass == nullptr && tof == nullptr && weight == nullptr;
  if (descriptorForm) {
    if (!session.WithMailbox(readLaw)) return QxError;
    *mode = realMode;
    *nbrParams = count;
    // Any difference between the two counts gives QxValueAdjusted, even when the caller had more
    // room than needed. For example, room for 6 with 4 held gives QxValueAdjusted.
    return count != callerParams ? QxValueAdjusted : QxSuccess;
  }

  HandshakeSpec handshake;
  handshake.event = EventId::kGetMassCalibration;
  handshake.poll = kPollReaches;
  int32_t status = session.Open(handshake);
  if (status != QxSuccess) return status;
  // As for ChangeMassCalib: a late answer is waited for by the next
  // request, and the next query's first hand-shake starts over.
  status = session.CountedExchange([&](SharedMemoryDescriptor& d) { d.AttributeType = spectrum; }, handshake, {});
  if (status != QxSuccess) return session.Conclude(status);

  int32_t points = 0;
  if (!session.WithMailbox([&](SharedMemoryDescriptor& d) {
        readLaw(d);
        points = d.AttributeInt;
      })) {
    return session.Conclude(QxError);
  }
  // Four hand-shakes per point: a count beyond any real calibration is not
  // followed.
  if (points < 0 || points > kMaxMassCalibPoints) {
    // The announced count is logged, and the transfer is ended with QxError.
    platform::DebugOutput("SorvikDll: QxGetMassCalib: recorder announced " + ToString(points) + " points\n");
    return session.Conclude(QxError);
  }

  // Points are gathered here first, so a transfer that fails part-way writes nothing to mass, tof,
  // weight or labels.
  std::vector<Point> received;
  const int64_t fields = int64_t{4} * points;
  for (int64_t i = 0; i < fields; ++i) {
    // Each field takes one hand-shake with nothing written, followed by one read of the mailbox.
    // Every fourth field starts a new point.
    status = session.CountedHandshake(handshake, {});
    if (status != QxSuccess) return session.Conclude(status);
    if (i % 4 == 0) received.emplace_back();
    Point& point = received.back();
    const bool read = session.WithMailbox([&](SharedMemoryDescriptor& d) {
      switch (i % 4) {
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
          point.label.assign(d.AttributeObject, strnlen(d.AttributeObject, kMaxLabelChars));
          break;
      }
    });
    // A label that cannot be read stays empty; a number cannot be made up.
    if (!read && i % 4 != 3) return session.Conclude(QxError);
  }
  // Nothing is delivered from a recorder that is gone.
  status = session.Conclude(QxSuccess);
  // If Conclude reports a failure, none of the received points are copied out.
  if (status != QxSuccess) return status;

  const int32_t callerPoints = *nbrPoints;
  status = QxSuccess;
  int32_t copied = points;
  // If the caller has room for 2 points and the recorder sent 5, then 2 are copied, *nbrPoints
  // becomes 5 and the status is QxValueAdjusted. A negative room copies nothing.
  if (callerPoints < points) {
    copied = std::max(callerPoints, int32_t{0});
    status = QxValueAdjusted;
  }
  for (int32_t k = 0; k < copied; ++k) {
    mass[k] = received[k].mass;
    tof[k] = received[k].tof;
    weight[k] = received[k].weight;
    // The label block is optional. Label k goes to slot k, which is kMassCalibLabelSize bytes
    // wide.
    if (labels != nullptr) {
      CopyField(labels + kMassCalibLabelSize * static_cast<size_t>(k), kMassCalibLabelSize, received[k].label.c_str());
    }
  }
  *nbrPoints = points;
  if (mode != nullptr) *mode = realMode;
  // Unlike the law-only form, here only too little room for parameters adjusts the status; extra
  // room does not.
  if (callerParams < count) status = QxValueAdjusted;
  *nbrParams = count;
  return status;
}

}  // namespace sorvik::acquisition

// ---------------------------------------------------------------------------
// Exports

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// GuardedExport gets the export's name and QxError as its fallback. The plain set sends no labels
// and addresses spectrum 0.
QX_EXPORT int32_t _QxSetMassCalib(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                  const double* mass, const double* tof, const double* weight) {
  return GuardedExport("_QxSetMassCalib", int32_t{QxError}, [&] {
    return acq::ChangeMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, nullptr, 0);
  });
}

// The "2" variants address spectrum 1.
QX_EXPORT int32_t _QxSetMassCalib2(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                   const double* mass, const double* tof, const double* weight) {
  return GuardedExport("_QxSetMassCalib2", int32_t{QxError}, [&] {
    return acq::ChangeMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, nullptr, 1);
  });
}

// The Ex variants also pass the caller's label block, one kMassCalibLabelSize slot per point.
QX_EXPORT int32_t _QxSetMassCalibEx(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                    const double* mass, const double* tof, const double* weight, const char* label) {
  return GuardedExport("_QxSetMassCalibEx", int32_t{QxError}, [&] {
    return acq::ChangeMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, label, 0);
  });
}

QX_EXPORT int32_t _QxSetMassCalib2Ex(int32_t mode, int32_t nbrParams, const double* p, int32_t nbrPoints,
                                     const double* mass, const double* tof, const double* weight, const char* label) {
  return GuardedExport("_QxSetMassCalib2Ex", int32_t{QxError}, [&] {
    return acq::ChangeMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, label, 1);
  });
}

// The get exports mirror the set exports: "2" selects spectrum 1, and Ex fills a label block.
QX_EXPORT int32_t _QxGetMassCalib(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                  double* tof, double* weight) {
  return GuardedExport("_QxGetMassCalib", int32_t{QxError}, [&] {
    return acq::QueryMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, nullptr, 0);
  });
}

QX_EXPORT int32_t _QxGetMassCalib2(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                   double* tof, double* weight) {
  return GuardedExport("_QxGetMassCalib2", int32_t{QxError}, [&] {
    return acq::QueryMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, nullptr, 1);
  });
}

QX_EXPORT int32_t _QxGetMassCalibEx(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                    double* tof, double* weight, char* label) {
  return GuardedExport("_QxGetMassCalibEx", int32_t{QxError},
                       [&] { return acq::QueryMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, label, 0); });
}

QX_EXPORT int32_t _QxGetMassCalib2Ex(int32_t* mode, int32_t* nbrParams, double* p, int32_t* nbrPoints, double* mass,
                                     double* tof, double* weight, char* label) {
  return GuardedExport("_QxGetMassCalib2Ex", int32_t{QxError},
                       [&] { return acq::QueryMassCalib(mode, nbrParams, p, nbrPoints, mass, tof, weight, label, 1); });
}
