// VmuRc: the power-supply facade of the update thread's FacadeSlot.
//
// One object per process at most. The slot's worker thread makes it from
// the host and the type word a caller asked for and connects it, the update
// thread services it once per cycle, and the worker disconnects and destroys
// it when the request is withdrawn (the library's clean-up when it goes). The exports answer from its value map
// and hand commands to its device link.
//
// The type word: a negative word selects the older device (type 0) and is
// minus the pause in ms before its replies are pumped; otherwise the low
// byte is the device type (1 networked, 2 login variant). Either way the
// word shifted right by 8 bits (arithmetic shift) is the option the link
// gets (the networked device's ion mode). 257 is type 1 with option 1;
// -300 is type 0 with a 300 ms pause and option -2.
//
// Each device type has its link (VmuDeviceLink.h says how a kind plugs in):
// the older device (0, VmuOlderDeviceLink), the networked device (1,
// VmuNetworkedLink) and its login variant (2, VmuLoginLink); any other type
// fails at connect.
//
// Thread-safety: not thread-safe. Construction, Connect(), Disconnect() and
// destruction happen while the slot has not published the facade (or no
// longer does), so no other thread reaches it; ProcessMsgQueue() and every
// read or write of the value map and the filament happen under the facade
// lock of its FacadeSlot. A
// command's device request (through link()) runs under the slot's command
// lock instead, one at a time, beside the locked calls; the links keep
// their clients safe for that. CancelRequests() may be called from any
// thread.
#ifndef SORVIK_POWERSUPPLY_VMU_RC_H_
#define SORVIK_POWERSUPPLY_VMU_RC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/VmuRcValues.h"
#include "facade/VmuDeviceLink.h"

namespace sorvik::powersupply {

class VmuRc {
 public:
  // Nanoseconds of a monotonic counter (the servicing clock).
  using Counter = std::function<uint64_t()>;
  // Servicing calls further apart than this are reported.
  static constexpr double kMaxServiceGapMs = 1000.0;
  static constexpr uint32_t kDefaultPumpSleepMs = 200;
  // The longest pump pause a type word may ask for.
  static constexpr uint32_t kMaxPumpSleepMs = 10000;

  // Keeps `host` (an address, or an address, a colon and a port) and
  // decodes the type word `connectionType` (taken as a signed 32-bit word).
  // Makes no connection.
  VmuRc(std::string host, uint32_t connectionType);
  VmuRc(std::string host, uint32_t connectionType, Counter counter);
  VmuRc(const VmuRc&) = delete;
  VmuRc& operator=(const VmuRc&) = delete;
  // Disconnects first when connected; releases what a failed connect left.
  ~VmuRc();

  // Whether a caller's type word can be decoded: not the lowest 32-bit
  // value (which has no negative), and a pump pause of at most
  // kMaxPumpSleepMs.
  static bool ValidTypeWord(int32_t word);

  // Brings the device link up; true when connected (the value map is then
  // filled). On failure the facade stays disconnected.
  bool Connect();
  // Takes the link down; afterwards connected() is false.
  void Disconnect();
  // A device request in progress ends as failed within about a second, and
  // later ones fail at once; the facade is going.
  void CancelRequests();
  // One servicing round; called by the update thread once per cycle. Writes
  // "VmuRc::ProcessMsgQueue: <ms> ms between calls!\n" when the previous
  // call lies more than kMaxServiceGapMs back.
  void ProcessMsgQueue();

  // Sets module `code` through the link. True when the device took the
  // value or queued it.
  bool SetTargetValue(int32_t code, double value);
  // Bit 0 connected, 1 initialised, 2 shut down, 3 ion-mode change possible
  // now, 4 supported, bits 5-6 the ion mode (0 inconsistent, 1 undetermined,
  // 2 positive, 3 negative; VmuStatusWord.h names them); 0 without a link.
  uint32_t GetStatus() const;
  // `filament` 0 or 1; the facade's filament follows as the kind says.
  void SetActiveFilament(int32_t filament);
  // The facade's filament, once the networked device took `filament`.
  void NoteActiveFilament(int32_t filament) { activeFilament_ = filament; }
  // Writes the codes of the map in ascending order, at most `capacity` of
  // them, then sets `capacity` to the number of entries.
  void GetModuleCodes(int32_t* codes, int32_t& capacity) const;

  bool HasModule(int32_t code) const { return rcValues_.count(code) != 0; }
  bool HasSetValue(int32_t code) const { return Entry(code).setValid; }
  bool HasMonitorValue(int32_t code) const { return Entry(code).monitorValid; }
  // REQUIRES (the getters): HasModule(code).
  double GetTargetValue(int32_t code) const { return Entry(code).target; }
  double GetLastSetValue(int32_t code) const { return Entry(code).lastSet; }
  double GetMonitorValue(int32_t code) const { return Entry(code).monitor; }
  // True only for a trigger module of the networked device.
  bool IsTriggerModule(int32_t code) const;

  // Whether the device's kind has a set file (the login variant has none).
  bool HasSetFile() const { return link_ && link_->HasSetFile(); }
  // The set file of the device's kind at `path`: the older device's ini
  // file, the networked device's JSON lines; the login variant has none
  // (true, nothing written). True when the file is in place.
  bool SaveSetFile(const std::string& path);
  // Loads the set file at `path` into the device (the older device's ini
  // file, either JSON form for the networked device; the login variant
  // reads nothing and answers QxSuccess). A QxRetVal.
  QxRetVal LoadSetFile(const std::string& path, const VmuSetFileFilter& filter);

  // The device link; null before Connect() and after Disconnect().
  VmuDeviceLink* link() const { return link_.get(); }
  // The networked device's client (type 1), else null.
  CNewVmu* newVmu() const { return link_ ? link_->newVmu() : nullptr; }

  bool connected() const { return connected_; }
  const std::string& host() const { return host_; }
  uint32_t deviceType() const { return deviceType_; }
  int32_t option() const { return option_; }
  uint32_t pumpSleepMs() const { return pumpSleepMs_; }
  int32_t activeFilament() const { return activeFilament_; }
  size_t ModuleCount() const { return rcValues_.size(); }

 private:
  const VmuRcValues& Entry(int32_t code) const;

  VmuRcMap rcValues_;
  bool connected_ = false;
  int32_t activeFilament_ = -1;
  std::string host_;
  uint32_t deviceType_ = 0;
  int32_t option_ = 0;
  uint32_t pumpSleepMs_ = kDefaultPumpSleepMs;
  Counter counter_;
  uint64_t lastQueueCall_ = 0;  // 0 before the first call
  std::unique_ptr<VmuDeviceLink> link_;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_RC_H_
