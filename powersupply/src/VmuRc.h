// VmuRc: the power-supply facade that the update thread owns.
//
// One object per process at most. The update thread makes it from the host
// and the type word a caller asked for, connects it, services it once per
// cycle and disconnects and destroys it when the request is withdrawn or the
// library is cleaned up.
//
// The device links behind the facade are not part of this build yet: every
// Connect() fails, so a connect request ends with the request cleared and the
// failure reported to the caller.
//
// Thread-safety: not thread-safe. Every call, including construction and
// destruction, happens under the facade lock of its FacadeSlot.
#ifndef SORVIK_POWERSUPPLY_VMU_RC_H_
#define SORVIK_POWERSUPPLY_VMU_RC_H_

#include <cstdint>
#include <string>

namespace sorvik::powersupply {

class VmuRc {
 public:
  // Keeps `host` (an address, or an address, a colon and a port) and the
  // type word `connectionType` (device kind in the low byte; a negative word
  // selects the older device). Makes no connection.
  VmuRc(std::string host, uint32_t connectionType);
  VmuRc(const VmuRc&) = delete;
  VmuRc& operator=(const VmuRc&) = delete;
  // Disconnects first when connected.
  ~VmuRc();

  // Brings the device link up. Returns true when connected; on failure
  // returns false and leaves the facade disconnected.
  bool Connect();
  // Takes the link down; afterwards connected() is false.
  void Disconnect();
  // One servicing round; called by the update thread once per cycle while
  // the facade exists.
  void ProcessMsgQueue();

  bool connected() const { return connected_; }
  const std::string& host() const { return host_; }
  uint32_t connectionType() const { return connectionType_; }

 private:
  std::string host_;
  uint32_t connectionType_;
  bool connected_ = false;
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_RC_H_
