// VmuLoginLink: the facade's link to the power supply's login variant
// (device type 2) through its client CVmu2O.
//
// The client logs in at connect with the credential of SorvikDll's
// settings (DllSettings.h), sent only to a host the settings list; it logs
// out when the link goes. The client's own thread reads all values again
// (CVmu2O::StartUpdates); every 10th servicing round copies what it read
// into the facade's map, without a request. The facade stays connected for
// the link's whole life.
//
// The status word comes from the client's flags: connected, initialised,
// shut down, an ion-mode change always possible and supported, the ion mode
// negative or positive.
//
// Thread-safety: as VmuDeviceLink.
#ifndef SORVIK_POWERSUPPLY_VMU_LOGIN_LINK_H_
#define SORVIK_POWERSUPPLY_VMU_LOGIN_LINK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "CVmu2O.h"
#include "VmuDeviceLink.h"

namespace sorvik::powersupply {

class VmuLoginLink : public VmuDeviceLink {
 public:
  // Servicing rounds between two copies of the values.
  static constexpr int64_t kUpdateEveryRounds = 10;

  explicit VmuLoginLink(const VmuLinkSetup& setup);
  // Logs the session out.
  ~VmuLoginLink() override;

  // Logs in and reads the values into the facade's map. On failure writes
  // "VmuRc::Connect: failed to connect to VMU2O\n".
  bool Connect() override;
  // Logs the session out.
  void Disconnect() override;
  bool Service(bool connected) override;
  void CancelRequests() override;

  // Checked against the module's range; on success the facade's entry shows
  // the value as target and last set value at once. On failure writes
  // "failed to set target value\n".
  bool SetTargetValue(int32_t code, double value) override;
  uint32_t Status() const override;
  bool Initialize() override { return client_->Vmu1Initialize(); }
  // The variant has nothing to re-send.
  bool SetAllVoltages() override { return true; }
  bool Shutdown() override { return client_->Shutdown(); }
  void ChangeIonMode(int32_t ionMode) override { client_->Vmu1SetIonMode(ionMode); }
  bool GetLimits(int32_t code, double& minimum, double& maximum) override {
    return client_->GetModuleLimits(code, minimum, maximum);
  }
  // The device has no filament choice of its own: the facade keeps it.
  void SetActiveFilament(int32_t filament) override { activeFilament_ = filament; }

 private:
  void CopyValues();

  const std::string host_;
  VmuRcMap& values_;
  int32_t& activeFilament_;
  std::unique_ptr<CVmu2O> client_;
  int64_t queueCalls_ = 0;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_LOGIN_LINK_H_
