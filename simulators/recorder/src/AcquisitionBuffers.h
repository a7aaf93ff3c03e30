// The acquisition mappings of one acquisition: which exist follows
// ProcessingLevel, SecondTof and NbrPeaks; each is sized by the dimensions.
//
//   ProcessingLevel > 0                         "SORVIKSharedMemoryBufTimes"
//   ProcessingLevel > 1                         "SORVIKSharedMemorySumSpectrum"
//   ProcessingLevel > 1, SecondTof              "SORVIKSharedMemorySumSpectrum2"
//   ProcessingLevel >= 3, NbrPeaks >= 1         "SORVIKSharedMemoryP3"
//   ProcessingLevel >= 3, NbrPeaks >= 1, SecondTof  "SORVIKSharedMemoryP3_2"
//   ProcessingLevel >= 4                        "SORVIKSharedMemoryC1" + "_0".."_<NbrBufs-1>"
//   ProcessingLevel >= 4, SecondTof             "SORVIKSharedMemoryC2" + "_0".."_<NbrBufs-1>"
//
// Not thread-safe; RecorderStandIn guards it with its acquisition lock.
#ifndef SORVIK_SIMULATORS_RECORDER_ACQUISITION_BUFFERS_H_
#define SORVIK_SIMULATORS_RECORDER_ACQUISITION_BUFFERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SharedMapping.h"
#include "recorder/RecorderConfig.h"
#include "recorder/SyntheticData.h"

namespace sorvik::sim {

class AcquisitionBuffers {
 public:
  AcquisitionBuffers() = default;
  AcquisitionBuffers(const AcquisitionBuffers&) = delete;
  AcquisitionBuffers& operator=(const AcquisitionBuffers&) = delete;
  // Unmaps and unlinks what is still made.
  ~AcquisitionBuffers();

  // Removes what was made before, then makes the mappings of `dims`, zeroed
  // (an object of the same name left from earlier is unlinked first). On
  // failure removes what it made and stores the reason in *error.
  bool Create(const Dimensions& dims, std::string* error);
  // Unmaps and unlinks every mapping made.
  void Remove();
  // Unlinks every acquisition mapping of the namespace, whoever made it: a
  // recorder that was killed leaves its mappings behind, and a client must
  // not find them as if they were the new recorder's.
  static void RemoveLeftovers();

  // Writes fill `fill` into its buffer: both spectra's time-of-flight rows,
  // the sum spectra, the peak data and the buffer time.
  void Fill(const SyntheticSetup& setup, int64_t fill);

  // Names of the mappings made, in the order made.
  std::vector<std::string> Names() const;

 private:
  struct Spectrum {
    std::unique_ptr<platform::SharedMapping> sum;
    std::unique_ptr<platform::SharedMapping> arrayHeader;
    std::vector<std::unique_ptr<platform::SharedMapping>> buffers;
    std::unique_ptr<platform::SharedMapping> peaks;
  };

  std::unique_ptr<platform::SharedMapping> Make(const std::string& name, uint64_t bytes, std::string* error);

  Dimensions dims_;
  Spectrum spectra_[2];
  std::unique_ptr<platform::SharedMapping> bufTimes_;
  std::vector<platform::SharedMapping*> made_;
  std::vector<float> row_;
};

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_ACQUISITION_BUFFERS_H_
