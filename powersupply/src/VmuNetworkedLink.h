// VmuNetworkedLink: the facade's link to the networked power supply (device
// type 1) through its client CNewVmu.
//
// The client's own thread talks to the device, and writes the set values
// queued here; the facade copies the client's values into its map after
// connecting and then every 4th servicing round, without a request.
//
// Thread-safety: as VmuDeviceLink.
#ifndef SORVIK_POWERSUPPLY_VMU_NETWORKED_LINK_H_
#define SORVIK_POWERSUPPLY_VMU_NETWORKED_LINK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "NewVmu.h"
#include "VmuDeviceLink.h"

namespace sorvik::powersupply {

class VmuNetworkedLink : public VmuDeviceLink {
 public:
  // Servicing rounds between two copies of the client's values.
  static constexpr int64_t kCopyEveryRounds = 4;

  explicit VmuNetworkedLink(const VmuLinkSetup& setup);
  // Stops the client's thread and closes its update stream.
  ~VmuNetworkedLink() override;

  // Connects the client with the type word's option as its ion mode. A
  // device whose ranges the option does not select (a negative option, or
  // one beyond the device's operation modes) is refused with a line, so no
  // write goes out unchecked against its range.
  bool Connect() override;
  bool Service(bool connected) override;
  void CancelRequests() override;

  // Queues the value for the next copy; the map shows it at once. On
  // failure writes "failed to set target value\n".
  bool SetTargetValue(int32_t code, double value) override;
  uint32_t Status() const override;
  bool Initialize() override;
  bool SetAllVoltages() override;
  bool Shutdown() override;
  void ChangeIonMode(int32_t ionMode) override;
  bool GetLimits(int32_t code, double& minimum, double& maximum) override;
  // Writes FILAMENT_SELECT (filament + 1); the facade's filament follows
  // only when the device took it.
  void SetActiveFilament(int32_t filament) override;
  bool IsTrigger(int32_t code) const override;
  CNewVmu* newVmu() override { return client_.get(); }
  bool HasSetFile() const override { return true; }
  // The SDO form of the client's set file; a load takes either form.
  bool SaveSetFile(const std::string& path) override;
  QxRetVal LoadSetFile(const std::string& path, const VmuSetFileFilter& filter) override;

 private:
  bool OptionSelectsARange() const;

  const std::string host_;
  const int32_t option_;
  VmuRcMap& values_;
  int32_t& activeFilament_;
  std::unique_ptr<CNewVmu> client_;
  int64_t queueCalls_ = 0;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_NETWORKED_LINK_H_
