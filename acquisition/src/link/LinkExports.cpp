// Exports of the recorder link: initialisation, clean-up and the status calls.
#include "SorvikDll.h"
#include "link/Library.h"
#include "platform/ExportGuard.h"
#include "readers/CallerDimensions.h"

using sorvik::platform::GuardedExport;
namespace acq = sorvik::acquisition;

// The export's name and QxError go to GuardedExport along with the work, so callers get a status
// code from this export in every case.
QX_EXPORT int32_t _QxInitializeDll(void) {
  return GuardedExport("_QxInitializeDll", int32_t{QxError}, [] { return acq::InitializeLibrary(); });
}

// The lambda returns 0 only so that GuardedExport has a result to produce. This export discards
// it.
QX_EXPORT void _QxCleanupDll(void) {
  GuardedExport("_QxCleanupDll", 0, [] {
    acq::CleanupLibrary();
    return 0;
  });
}

QX_EXPORT bool _QxSorvikRunning(void) {
  return GuardedExport("_QxSorvikRunning", false, [] { return acq::RecorderRunning(); });
}

QX_EXPORT bool _QxDaqActive(void) {
  return GuardedExport("_QxDaqActive", false, [] { return acq::AcquisitionRunning(); });
}

// The pointer is captured by value. It is dereferenced only after GetDescriptorStatus reported
// QxSuccess, so a failed copy leaves the remembered dimensions as they were.
QX_EXPORT int32_t _QxGetDescriptor(SharedMemoryDescriptor* descriptor) {
  return GuardedExport("_QxGetDescriptor", int32_t{QxError}, [descriptor] {
    const int32_t status = acq::GetDescriptorStatus(descriptor);
    // The caller sizes the readers' arrays by this one.
    if (status == QxSuccess) acq::RememberHandedOut(*descriptor);
    return status;
  });
}
