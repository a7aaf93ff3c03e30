// The device links MakeDeviceLink() makes, one per device type, over the
// interface VmuDeviceLink: VmuOlderDeviceLink (type 0), VmuNetworkedLink
// (type 1) and VmuLoginLink (type 2). Each holds what VmuFacadeLink holds
// of the facade and its own client; what each does is said at its class.
//
// Thread-safety: as VmuDeviceLink.
#ifndef SORVIK_POWERSUPPLY_VMU_LINKS_H_
#define SORVIK_POWERSUPPLY_VMU_LINKS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "facade/VmuDeviceLink.h"
#include "login/CVmu2O.h"
#include "messagebus/VmuMessageLink.h"
#include "networked/NewVmu.h"

namespace sorvik::powersupply {

// What every link keeps of its VmuLinkSetup: the facade's host, and the
// facade's value map and filament, which outlive the link.
class VmuFacadeLink : public VmuDeviceLink {
 protected:
  explicit VmuFacadeLink(const VmuLinkSetup& setup)
      : host_(setup.host), values_(setup.values), activeFilament_(setup.activeFilament) {}

  const std::string host_;
  VmuRcMap& values_;
  int32_t& activeFilament_;
};

// The older power supply (device type 0) through its control program on
// the message bus (VmuMessageLink).
//
// Every command is a post to the program; the link never waits for an
// answer, so commands report success once posted (or when the program is
// unknown, which posts nothing). What they change shows in the status word,
// the values and the filament once the program has answered and a servicing
// round has taken the answer. Messages are taken at connect (on the slot's
// worker thread) and in Service() (on the update thread), never at once.
//
// The set file is the ini file of VmuIniSetFile.h; a load posts each value
// to the program.
class VmuOlderDeviceLink : public VmuFacadeLink {
 public:
  explicit VmuOlderDeviceLink(const VmuLinkSetup& setup);
  // Releases the endpoint without a goodbye (Disconnect() says it).
  ~VmuOlderDeviceLink() override;

  bool Connect() override;
  // Posts RC_DISCONNECT to the program and releases the endpoint.
  void Disconnect() override;
  // From now on posts to the program are dropped at once (a program that
  // takes no more messages would hold each for a moment); the goodbye of
  // Disconnect() still goes.
  void CancelRequests() override;
  // Takes the program's messages; the facade is connected until the
  // program says goodbye.
  bool Service(bool connected) override;

  // Posts the value in thousandths; false while the program is unknown or
  // when the value has no device integer, and once requests are cancelled.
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
  VmuMessageLink bus_;
};

// The networked power supply (device type 1) through its client CNewVmu.
//
// The client's own thread talks to the device, and writes the set values
// queued here; the facade copies the client's values into its map after
// connecting and then every 4th servicing round, without a request.
class VmuNetworkedLink : public VmuFacadeLink {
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

  const int32_t option_;
  std::unique_ptr<CNewVmu> client_;
  int64_t queueCalls_ = 0;
};

// The power supply's login variant (device type 2) through its client
// CVmu2O.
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
class VmuLoginLink : public VmuFacadeLink {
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

  std::unique_ptr<CVmu2O> client_;
  int64_t queueCalls_ = 0;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_LINKS_H_
