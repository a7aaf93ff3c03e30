// VmuMessageLink: the link to the older power supply (device type 0), whose
// own control program runs on this computer and talks by the registered
// message "VMU_RemoteControlMessage1" on the local message bus.
//
// Each message carries three words: a command (bits 0-15 of wParam; for a
// module value the module code), an action (wParam >> 16; which value of
// the module) and a value (lParam; module values in thousandths of the
// device unit, window handles in the hello and disconnect messages).
//
// Connect() says hello to every top-level endpoint and waits up to 10000 ms
// for the program's reply, asks for its status, then learns the module list
// (from version 2.71 on by asking for the count and then module by module,
// before that by pumping until no new module appears). From the reply on,
// only messages whose sender is the program's endpoint are applied.
//
// The link writes what the program reports into the facade's value map and
// active filament, which it is given by reference, and keeps the program's
// flags (initialised, shut down, ion mode...) itself. Posts to the program
// never wait for an answer: what they change shows once the program has
// answered and the answer has been pumped.
//
// A program that ends without a goodbye (killed) leaves its endpoint's name
// behind, but a post to it is refused: a post refused so, or the look at the
// program's endpoint that ProcessMsgQueue() takes once a second, ends the
// link as the program's goodbye does.
//
// Thread-safety: not thread-safe, except CancelPosts(). Connect() runs on
// the facade slot's worker thread before the facade is published,
// ProcessMsgQueue() on the update thread under the facade lock (one thread
// at a time takes messages), the posts on callers' threads under the facade
// lock.
#ifndef SORVIK_POWERSUPPLY_VMU_MESSAGE_LINK_H_
#define SORVIK_POWERSUPPLY_VMU_MESSAGE_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "device/VmuRcValues.h"
#include "platform/MessageBus.h"

namespace sorvik::powersupply {

class VmuMessageLink {
 public:
  // The command words SorvikDll sends or understands.
  enum Command : uint16_t {
    kFilamentNo = 27,
    kConnect = 0xE001,
    kDisconnect = 0xE002,
    kAcquireStatus = 0xE003,
    kInitialize = 0xE00A,
    kShutdown = 0xE00B,
    kMemoMessage = 0xE00D,
    kSetAllVoltages = 0xE00E,
    kDetectedIonMode = 0xE010,
    kCanChangeIonMode = 0xE011,
    kChangeIonModeSupported = 0xE012,
    kInitializeStatus = 0xE013,
    kShutdownStatus = 0xE014,
    kConnected = 0xE015,
    kProgramVersion = 0xE016,
    kParameterCount = 0xE01D,
    kGetNextParameter = 0xE01E,
    kChangeIonMode = 0xF092,
  };
  // The actions of a module value.
  enum Action : int32_t { kMonitor = 1, kLastSetValue = 2, kTargetValue = 3 };

  static constexpr uint32_t kHandshakeMs = 10000;

  // `values` and `activeFilament` are the facade's and must outlive the
  // link. `pumpSleepMs` is the pause before the program's replies are
  // pumped during Connect().
  VmuMessageLink(VmuRcMap& values, int32_t& activeFilament, uint32_t pumpSleepMs);
  VmuMessageLink(const VmuMessageLink&) = delete;
  VmuMessageLink& operator=(const VmuMessageLink&) = delete;
  // Releases the endpoint; posts nothing (Disconnect() says goodbye).
  ~VmuMessageLink();

  // The handshake. Returns true when connected. Returns false without a
  // line when the endpoint or the message number cannot be had, and with
  // "VmuRc::Connect: timed out\n" when the reply, the module count or the
  // end of the module list does not come within 10000 ms each.
  bool Connect();
  // Posts RC_DISCONNECT to the program when it is known, forgets it and
  // releases the endpoint; connected() is false afterwards.
  void Disconnect();
  // Drops every later post to the program (the goodbye of Disconnect()
  // excepted) instead of waiting for room in a program's full queue: the
  // link is going. Any thread.
  void CancelPosts() { postsCancelled_ = true; }
  // Takes every pending message and applies those of the program (before
  // the hello reply: anyone's); once a second, also ends the link when the
  // program's endpoint is gone.
  void ProcessMsgQueue();
  // Applies one message of the program.
  void ProcessVmuMsg(uint16_t command, int32_t action, int32_t value);

  // Posts to the program; each does nothing while the program is unknown.
  void PostInitialize() { PostToPeer(kInitialize, 0); }
  void PostSetAllVoltages() { PostToPeer(kSetAllVoltages, 0); }
  // lParam 0: shut down; 1: shut down for an ion-mode change.
  void PostShutdown(int32_t lParam) { PostToPeer(kShutdown, lParam); }
  // 0 positive, 1 negative.
  void PostChangeIonMode(int32_t ionMode) { PostToPeer(kChangeIonMode, ionMode); }
  void PostFilament(int32_t filament) { PostToPeer(kFilamentNo, filament); }
  // Posts the value of module `code` in thousandths and writes
  // "VMU RC target value for module <code> set to <thousandths>\n". Returns
  // false, posting nothing, while the program is unknown or when the value
  // has no device integer (not a number, infinite, beyond 32 bits); false
  // also when the program turns out to be gone.
  bool SetTargetValue(int32_t code, double value);

  bool connected() const { return connected_; }
  bool hasPeer() const { return peerWindow_ != 0; }
  platform::BusHandle ownWindow() const { return ownWindow_ ? ownWindow_->handle() : 0; }
  // Bit 0 connected, 1 initialised, 2 shut down, 3 ion-mode change
  // possible, 4 supported, the ion mode from bit 5 on.
  uint32_t StatusWord() const;
  int32_t detectedIonMode() const { return detectedIonMode_; }
  double programVersion() const { return programVersion_; }
  int32_t reportedModuleCount() const { return reportedModuleCount_; }

  // The program's version word as major + minor / 100. The digits are read
  // as decimal text, so a field with a digit above 9 counts only the digits
  // in front of it: 0x2710 is 2.71, 0x27A0 is 2.07.
  static double DecodeVersion(int32_t word);

 private:
  using Handler = void (VmuMessageLink::*)(int32_t action, int32_t value);
  struct Route {
    uint16_t command;
    Handler handler;
  };
  static const Route kRoutes[];

  bool WaitForReply();
  void LearnModules();
  bool LearnModulesByCount();
  // Pumps until `done` holds; false with the timed-out line after 10000 ms.
  bool PumpUntil(const std::function<bool()>& done);
  void PostToPeer(uint16_t command, int32_t value);
  // After a failed post or look with `error`: a program whose endpoint is
  // gone counts as having said goodbye.
  void NoteFailedPost(int error);
  void Apply(const platform::BusMessage& m);

  void OnFilament(int32_t action, int32_t value);
  void OnDisconnect(int32_t action, int32_t value);
  void OnInitialize(int32_t action, int32_t value);
  void OnShutdown(int32_t action, int32_t value);
  void OnDetectedIonMode(int32_t action, int32_t value);
  void OnCanChangeIonMode(int32_t action, int32_t value);
  void OnChangeIonModeSupported(int32_t action, int32_t value);
  void OnProgramVersion(int32_t action, int32_t value);
  void OnParameterCount(int32_t action, int32_t value);
  void OnNextParameter(int32_t action, int32_t value);
  void OnNoEffect(int32_t action, int32_t value);
  void OnModuleValue(uint16_t code, int32_t action, int32_t value);

  VmuRcMap& values_;
  int32_t& activeFilament_;
  const uint32_t pumpSleepMs_;

  std::unique_ptr<platform::BusEndpoint> ownWindow_;
  uint32_t messageId_ = 0;
  platform::BusHandle peerWindow_ = 0;
  uint32_t lastPeerCheck_ = 0;
  bool connected_ = false;
  double programVersion_ = 0.0;
  bool canChangeIonMode_ = false;
  bool ionModeChangeSupported_ = false;
  int32_t detectedIonMode_ = 0;
  bool shutDown_ = false;
  bool initialized_ = false;
  int32_t reportedModuleCount_ = 0;
  int32_t lastModuleReply_ = 0;
  std::atomic<bool> postsCancelled_{false};
};

}  // namespace sorvik::powersupply

#endif  // SORVIK_POWERSUPPLY_VMU_MESSAGE_LINK_H_
