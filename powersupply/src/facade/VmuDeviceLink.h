// VmuDeviceLink: one kind of power-supply device as the facade (VmuRc) sees
// it, and the one place that makes the link of a device type.
//
// The facade keeps what all kinds share (the value map by module code, the
// active filament, the connected flag, the servicing clock) and hands each
// request to its link. A link writes the device's values into the facade's
// map and filament, which it gets by reference at construction, and keeps
// the kind's own state (client objects, flags) itself.
//
// Adding a device kind: declare a class over VmuFacadeLink in VmuLinks.h
// (the networked device's VmuNetworkedLink is the example), define it in a
// file of its own and return it for its type from MakeDeviceLink() in
// VmuDeviceLink.cpp.
// A type that MakeDeviceLink() does not know fails at connect.
//
// Thread-safety: Connect() and Disconnect() run while no other thread
// reaches the facade (on the slot's worker thread, or at clean-up). The
// facade calls the rest under the facade lock (FacadeSlot), Service() on
// the update thread, the others on the threads of the exports' callers;
// except that the commands that may wait for the device (Initialize,
// SetAllVoltages, Shutdown, ChangeIonMode, SaveSetFile, LoadSetFile) run
// under the slot's command lock only, one at a time, beside the locked
// calls (the older device's under both). A link's own threads never touch
// the facade.
#ifndef SORVIK_POWERSUPPLY_VMU_DEVICE_LINK_H_
#define SORVIK_POWERSUPPLY_VMU_DEVICE_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QxRetVal.h"
#include "device/VmuRcValues.h"

namespace sorvik::powersupply {

class CNewVmu;

// Sets element `index` of the registered data source `location` within
// `blockTimeMs`; a QxRetVal (the form of _QxSetRegUserDataTarget).
using DataSourceTarget = int32_t (*)(const char* location, int32_t index, double value, int32_t blockTimeMs);

// What a set-file load applies besides the file: codes to leave out (black
// list) or the only codes to set (white list), and the registered data
// sources whose stored values may be set, through `setDataSourceTarget`.
struct VmuSetFileFilter {
  std::vector<int32_t> blackList;
  std::vector<int32_t> whiteList;
  std::vector<std::string> dataSourceNames;
  DataSourceTarget setDataSourceTarget = nullptr;
};

class VmuDeviceLink {
 public:
  VmuDeviceLink() = default;
  VmuDeviceLink(const VmuDeviceLink&) = delete;
  VmuDeviceLink& operator=(const VmuDeviceLink&) = delete;
  // Releases the device client (a connect that failed leaves one behind).
  virtual ~VmuDeviceLink() = default;

  // Brings the link up and fills the facade's map (and filament) once, so
  // the first export finds the values. True when connected.
  virtual bool Connect() = 0;
  // Says goodbye to the device, where the kind does; the destructor then
  // releases the client.
  virtual void Disconnect() {}
  // Ends a device request in progress (a command's, on another thread)
  // within about a second and fails later ones at once; the link is going.
  // May be called from any thread.
  virtual void CancelRequests() {}
  // One servicing round of the update thread; `connected` is the facade's
  // flag. Returns the facade's flag afterwards.
  virtual bool Service(bool connected) = 0;

  // Sets module `code` to `value` (the device's units; kHz for a frequency
  // in Hz). True when the device took it or it is queued for the device.
  virtual bool SetTargetValue(int32_t code, double value) = 0;
  // The status word (see VmuRc::GetStatus).
  virtual uint32_t Status() const = 0;
  virtual bool Initialize() = 0;
  virtual bool SetAllVoltages() = 0;
  virtual bool Shutdown() = 0;
  // A shut-down ahead of an ion-mode change; only the older device has one.
  virtual void IonModeShutdown() {}
  // 0 positive, 1 negative.
  virtual void ChangeIonMode(int32_t ionMode) = 0;
  // The limits of module `code` now; false when the device cannot tell.
  virtual bool GetLimits(int32_t code, double& minimum, double& maximum) = 0;
  // `filament` is 0 or 1.
  virtual void SetActiveFilament(int32_t filament) = 0;
  // Whether module `code` is a trigger (a write-only action).
  virtual bool IsTrigger(int32_t /*code*/) const { return false; }
  // The networked device's client; null for the other kinds.
  virtual CNewVmu* newVmu() { return nullptr; }

  // Whether the kind has a set file of its own.
  virtual bool HasSetFile() const { return false; }
  // Saves the set file of the device's kind at `path`; true when it is in
  // place. A kind without set files writes nothing and reports true.
  virtual bool SaveSetFile(const std::string& /*path*/) { return true; }
  // Loads the set file at `path` into the device; a QxRetVal. A kind
  // without set files reads nothing and reports QxSuccess.
  virtual QxRetVal LoadSetFile(const std::string& /*path*/, const VmuSetFileFilter& /*filter*/) { return QxSuccess; }
};

// What a link is made from: the facade's decoded type word and host, and
// the facade's value map and filament, which outlive the link.
struct VmuLinkSetup {
  std::string host;
  int32_t option = 0;  // type word >> 8
  uint32_t pumpSleepMs = 200;
  VmuRcMap& values;
  int32_t& activeFilament;
};

// The end of a link's SetTargetValue: when the device took the value
// (`taken`), the facade's entry shows it at once as target and last set
// value; otherwise writes "failed to set target value\n". Returns `taken`.
bool NoteSetValue(bool taken, VmuRcMap& values, int32_t code, double value);

// The link of `deviceType` (0 older device, 1 networked, 2 login variant);
// null for a type no link of this build serves.
std::unique_ptr<VmuDeviceLink> MakeDeviceLink(uint32_t deviceType, const VmuLinkSetup& setup);

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_DEVICE_LINK_H_
