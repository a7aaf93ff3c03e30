// sorvik-status: prints whether the recorder runs, whether an acquisition is
// active and the main fields of the shared descriptor.
//
// Usage: sorvik-status [--wait MS]
//   --wait MS  wait up to MS milliseconds for the recorder to appear.
// Exit status: 0 recorder running, 1 recorder not running, 2 error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "SorvikDll.h"

namespace {

void PrintDescriptor(const SharedMemoryDescriptor& d) {
  std::printf("ProcessingLevel: %u\n", d.ProcessingLevel);
  std::printf("DaqMode: %d\n", d.DaqMode);
  std::printf("SecondTof: %s\n", d.SecondTof != 0 ? "yes" : "no");
  std::printf("NbrSamples: %d\n", d.NbrSamples);
  std::printf("NbrSegments: %d\n", d.NbrSegments);
  std::printf("NbrBufs: %d\n", d.NbrBufs);
  std::printf("NbrWrites: %d\n", d.NbrWrites);
  std::printf("NbrPeaks: %d\n", d.NbrPeaks);
  std::printf("SampleInterval: %g s\n", static_cast<double>(d.SampleInterval));
  std::printf("Buffer: %d Write: %d Run: %d\n", d.iBuf, d.iWrite, d.iRun);
  std::printf("TotalBufsProcessed: %d\n", d.TotalBufsProcessed);
  // The field is the recorder's: print it within its bounds even unterminated.
  std::printf("CurrentDataFileName: %.*s\n", static_cast<int>(strnlen(d.CurrentDataFileName, sizeof d.CurrentDataFileName)),
              d.CurrentDataFileName);
}

}  // namespace

int main(int argc, char** argv) {
  long waitMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      char* end = nullptr;
      waitMs = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || waitMs < 0) {
        std::fprintf(stderr, "sorvik-status: invalid wait time\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: sorvik-status [--wait MS]\n");
      return 2;
    }
  }

  bool running = _QxSorvikRunning();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = _QxSorvikRunning();
  }
  std::printf("Recorder running: %s\n", running ? "yes" : "no");
  if (!running) {
    _QxCleanupDll();
    return 1;
  }
  std::printf("Acquisition active: %s\n", _QxDaqActive() ? "yes" : "no");

  SharedMemoryDescriptor descriptor;
  const int32_t status = _QxGetDescriptor(&descriptor);
  int rc = 0;
  if (status == QxSuccess) {
    PrintDescriptor(descriptor);
  } else {
    std::printf("Descriptor not available (status %d)\n", status);
    rc = 2;
  }
  std::fflush(stdout);
  _QxCleanupDll();
  return rc;
}
