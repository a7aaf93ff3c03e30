// VmuOlderDeviceLink: the facade's link to the older power supply (device
// type 0) through its control program on the message bus (VmuMessageLink).
//
// Every command is a post to the program; the link never waits for an
// answer, so commands report success once posted (or when the program is
// unknown, which posts nothing). What they change shows in the status word,
// the values and the filament once the program has answered and a servicing
// round has taken the answer. Only the update thread takes messages: at
// connect and in Service().
//
// The set file is the ini file of VmuIniSetFile.h; a load posts each value
// to the program.
//
// Thread-safety: as VmuDeviceLink.
#ifndef SORVIK_POWERSUPPLY_VMU_OLDER_DEVICE_LINK_H_
#define SORVIK_POWERSUPPLY_VMU_OLDER_DEVICE_LINK_H_

#include <cstdint>
#include <string>

#include "VmuDeviceLink.h"
#include "VmuMessageLink.h"

namespace sorvik::powersupply {

class VmuOlderDeviceLink : public VmuDeviceLink {
 public:
  explicit VmuOlderDeviceLink(const VmuLinkSetup& setup);
  // Releases the endpoint without a goodbye (Disconnect() says it).
  ~VmuOlderDeviceLink() override;

  bool Connect() override;
  // Posts RC_DISCONNECT to the program and releases the endpoint.
  void Disconnect() override;
  // Takes the program's messages; the facade is connected until the
  // program says goodbye.
  bool Service(bool connected) override;

  // Posts the value in thousandths; false while the program is unknown or
  // when the value has no device integer.
  bool SetTargetValue(int32_t code, double value) override;
  uint32_t Status() const override { return bus_.StatusWord(); }
  bool Initialize() override;
  bool SetAllVoltages() override;
  bool Shutdown() override;
  void IonModeShutdown() override;
  void ChangeIonMode(int32_t ionMode) override;
  // The device tells no limits: 0 and 0.
  bool GetLimits(int32_t code, double& minimum, double& maximum) override;
  // The facade's filament follows when the program reports it.
  void SetActiveFilament(int32_t filament) override;

  bool HasSetFile() const override { return true; }
  bool SaveSetFile(const std::string& path) override;
  // The lists of `filter` are not used.
  QxRetVal LoadSetFile(const std::string& path, const VmuSetFileFilter& filter) override;

 private:
  VmuRcMap& values_;
  int32_t& activeFilament_;
  VmuMessageLink bus_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_OLDER_DEVICE_LINK_H_
