// The networked power supply as a stand-in: the device's side of the
// client's exchange, served over HTTP (and https) with its WebSocket
// update stream, plus knobs for the faults tests need.
//
// Paths (GET; names and values in the query are taken as they come):
//   /vmu.cfg /ranges.cfg /vmu1rc.cfg   the profile's texts (VmuProfile.h);
//       with busy set, "/vmu.cfg" is the busy page; in https mode a plain
//       "/vmu.cfg" is a page that says "HTTPS"
//   /cgi-bin/readsdo?A&B       {"CAN","VAL"} per name ("ERR" for a name the
//       device lacks or fails); one name gives an object (or a one-element
//       array, SingleReply::kArray), several an array (or an unusable
//       reply, ReadReply)
//   /cgi-bin/writesdo?A=1&B=2  stores each value, echoes an array of what it
//       took ("ERR" for a failing or unknown SDO) and pushes the stored
//       values as one WebSocket text frame
//   /cgi-bin/getnmt?1F         [{"NODE":"1F","VAL":<state word>}]
//   /cgi-bin/setnmt?1F=1       [{"NODE":"1F","VAL":"1"}] and the node's new
//       state (1 OPERATIONAL, 2 STOPPED, 128-130 PRE-OPERATIONAL; other
//       commands "ERR"); a node no SDO name starts with answers "ERR"
//   /cgi-bin/sendpdo?COB-ID=384&DATA=01AB00
//       {"COB-ID":384,"DATA length (bytes)":3}; malformed: 400
//   /v1/updates_ws             the WebSocket update stream (unless disabled)
// Every other path answers 404.
//
// Thread-safety: the knobs may be called from any thread while the device
// serves; Start and Stop from one thread.
#ifndef SORVIK_SIMULATORS_POWERSUPPLY_VMU_DEVICE_H_
#define SORVIK_SIMULATORS_POWERSUPPLY_VMU_DEVICE_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vmusim/DeviceServer.h"
#include "vmusim/VmuProfile.h"

namespace sorvik::sim::vmu {

inline constexpr const char* kUpdatesPath = "/v1/updates_ws";

struct VmuDeviceOptions {
  int port = 0;           // 0: any free port
  std::string configDir;  // empty: the built-in profile
  bool busy = false;      // another client holds the device
  bool webSocket = true;  // serve the update stream
  bool https = false;
  std::string certFile;
  std::string keyFile;
};

// How writesdo echoes what it took.
enum class EchoMode { kOk, kShort /* the last element left out */, kNonJson };
// How readsdo answers a request for one name.
enum class SingleReply { kObject, kArray };
// What readsdo answers: the values, a page that is not JSON, or JSON that
// holds no values (the number 42).
enum class ReadReply { kOk, kNonJson, kScalar };
// A network-management fault of one node (getnmt and setnmt alike).
enum class NmtFault { kNone, kErr /* VAL "ERR" */, kWrongNode /* another NODE */, kTwo /* two elements */ };

class VmuDevice : private DeviceSite {
 public:
  explicit VmuDevice(VmuDeviceOptions options);
  ~VmuDevice() override;
  VmuDevice(const VmuDevice&) = delete;
  VmuDevice& operator=(const VmuDevice&) = delete;

  // Loads the profile and starts serving. False with the reason in *error.
  bool Start(std::string* error);
  void Stop();
  int port() const { return server_.port(); }
  DeviceServer& server() { return server_; }

  // Stores an SDO's value and pushes it to the update stream. False for a
  // name the device lacks.
  bool SetValue(const std::string& sdo, const std::string& value);
  // While on, the SDO reads "ERR" and takes no writes. Pushes the change.
  bool SetFailing(const std::string& sdo, bool on);
  // The value a read gives now ("ERR" while failing); nullopt when unknown.
  std::optional<std::string> Value(const std::string& sdo) const;

  void SetEchoMode(EchoMode mode);
  void SetSingleReply(SingleReply mode);
  void SetReadReply(ReadReply mode);
  // `node` 0-255. False for a node no SDO name starts with.
  bool SetNmtState(int node, const std::string& state);
  bool SetNmtFault(int node, NmtFault fault);
  // sendpdo reports one byte more than it got.
  void SetPdoMismatch(bool on);

  // Push every value in one text frame; the number of connections reached.
  int PushAll();

 private:
  struct Sdo {
    std::string value;
    bool failing = false;
  };
  struct Node {
    std::string state = "OPERATIONAL";
    NmtFault fault = NmtFault::kNone;
  };

  HttpReply Handle(const HttpRequest& request) override;
  HttpReply ConfigFile(const std::optional<std::string>& text) const;
  HttpReply VmuCfg(const HttpRequest& request) const;
  HttpReply ReadSdo(const HttpRequest& request);
  HttpReply WriteSdo(const HttpRequest& request);
  HttpReply GetNmt(const HttpRequest& request);
  HttpReply SetNmt(const HttpRequest& request);
  HttpReply SendPdo(const HttpRequest& request);
  // REQUIRES: mu_ held.
  std::string ReadingOf(const std::string& sdo) const;
  HttpReply NmtReply(int node, const std::string& nodeText, const std::string& value) const;
  void Push(const std::vector<std::pair<std::string, std::string>>& values);

  VmuDeviceOptions options_;
  VmuProfile profile_;
  mutable std::mutex mu_;
  std::map<std::string, Sdo> sdos_;
  std::map<int, Node> nodes_;
  EchoMode echo_ = EchoMode::kOk;
  SingleReply single_ = SingleReply::kObject;
  ReadReply read_ = ReadReply::kOk;
  bool pdoMismatch_ = false;
  // Last member: stopped first, while the members above still exist.
  DeviceServer server_;
};

}  // namespace sorvik::sim::vmu

#endif  // SORVIK_SIMULATORS_POWERSUPPLY_VMU_DEVICE_H_
