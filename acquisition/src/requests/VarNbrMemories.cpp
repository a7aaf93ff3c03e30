// The variable-memories table: one header hand-shake, then one per step,
// all under one hold of the RC mutex.
#include "QxRetVal.h"
#include "SorvikDll.h"
#include "platform/ExportGuard.h"
#include "requests/RequestRoundTrip.h"

namespace sorvik::acquisition {
namespace {

int32_t ConfigVarNbrMemories(bool enable, int32_t nbrSteps, const int32_t* stepAtBuf, const int32_t* nbrMemories) {
  UpdateThread* ctx = nullptr;
  const int32_t admitted = AdmitRequest(StateRule::kRefuseWhileActive, &ctx);
  if (admitted != QxSuccess) return admitted;
  if (nbrSteps < 0) return QxError;
  if (nbrSteps > 0 && (stepAtBuf == nullptr || nbrMemories == nullptr)) return QxError;

  HandshakeSpec handshake;
  handshake.event = EventId::kConfigVarNbrMemories;
  handshake.poll = kPoll5;
  handshake.timeoutText = "SorvikDll: Timeout in QxConfigVarNbrMemories function\n";
  RequestSession session(*ctx);
  int32_t status = session.Open(handshake);
  if (status != QxSuccess) return status;

  auto writeStep = [&](SharedMemoryDescriptor& d, int64_t i) {
    d.CurrentStepAtBuf = stepAtBuf[i];
    d.NbrMemoriesForCurrentStep = nbrMemories[i];
  };
  // The recorder counts the steps the header announced: after a late
  // answer the remaining steps are still sent, so the next header is not
  // taken for a step. The event is reset only when the recorder never
  // answers.
  auto finish = [&](int64_t sent) {
    session.FinishCycle(
        handshake.event, [&] { return int64_t{nbrSteps} - sent; },
        [&](SharedMemoryDescriptor& d, int64_t k) { writeStep(d, sent + k); }, true);
  };
  status = session.Exchange(
      [&](SharedMemoryDescriptor& d) {
        d.EnableVarNbrMemories = enable ? 1 : 0;
        d.NbrSteps = nbrSteps;
      },
      handshake);
  if (status == QxTimeout) finish(0);
  for (int32_t i = 0; i < nbrSteps && status == QxSuccess; ++i) {
    status = session.Exchange([&](SharedMemoryDescriptor& d) { writeStep(d, i); }, handshake);
    if (status == QxTimeout) finish(i + 1);
  }
  return status;
}

}  // namespace
}  // namespace sorvik::acquisition

QX_EXPORT int32_t _QxConfigVarNbrMemories(bool enable, int32_t nbrSteps, const int32_t* stepAtBuf,
                                          const int32_t* nbrMemories) {
  return sorvik::platform::GuardedExport("_QxConfigVarNbrMemories", int32_t{QxError}, [&] {
    return sorvik::acquisition::ConfigVarNbrMemories(enable, nbrSteps, stepAtBuf, nbrMemories);
  });
}
