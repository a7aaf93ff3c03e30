// The variable-memories table: one header hand-shake, then one per step,
// all under one hold of the RC mutex. A counted exchange
// (requests/OwedHandshakes.h).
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

  // The recorder counts the steps the header announced: steps this call
  // does not send are owed (blank), so the next header is not taken for a
  // step; the event of a late answer stays set for it.
  auto owing = [&](int64_t sent) { return RequestSession::Owing{int64_t{nbrSteps} - sent, 0, OwedFill::kBlankStep}; };
  status = session.CountedExchange(
      [&](SharedMemoryDescriptor& d) {
        d.EnableVarNbrMemories = enable ? 1 : 0;
        d.NbrSteps = nbrSteps;
      },
      handshake, owing(0));
  for (int32_t i = 0; i < nbrSteps && status == QxSuccess; ++i) {
    status = session.CountedExchange(
        [&](SharedMemoryDescriptor& d) {
          d.CurrentStepAtBuf = stepAtBuf[i];
          d.NbrMemoriesForCurrentStep = nbrMemories[i];
        },
        handshake, owing(i + 1));
  }
  return session.Conclude(status);
}

}  // namespace
}  // namespace sorvik::acquisition

QX_EXPORT int32_t _QxConfigVarNbrMemories(bool enable, int32_t nbrSteps, const int32_t* stepAtBuf,
                                          const int32_t* nbrMemories) {
  return sorvik::platform::GuardedExport("_QxConfigVarNbrMemories", int32_t{QxError}, [&] {
    return sorvik::acquisition::ConfigVarNbrMemories(enable, nbrSteps, stepAtBuf, nbrMemories);
  });
}
