// The handshake and the posts of the older power supply's link.
#include "messagebus/VmuMessageLink.h"

#include <cerrno>
#include <cmath>

#include "common/NumberText.h"
#include "device/DeviceInteger.h"
#include "device/VmuStatusWord.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::powersupply {
namespace {

constexpr const char* kMessageName = "VMU_RemoteControlMessage1";
constexpr const char* kTimedOut = "VmuRc::Connect: timed out\n";
// Version 2.71 and later tell their module count and list on request.
constexpr long kListByCountVersion = 271;
// How often the link looks whether the program's endpoint is still there: a
// program that was killed says no goodbye.
constexpr uint32_t kPeerCheckMs = 1000;

// wParam of a message: the command in bits 0-15, the action above.
uint64_t WParam(uint16_t command, int32_t action) {
  return command | (static_cast<uint64_t>(static_cast<uint32_t>(action)) << 16);
}

// Milliseconds left of `budget` since `start`; 0 once it has passed.
uint32_t Left(uint32_t start, uint32_t budget) {
  const uint32_t elapsed = platform::TickCount() - start;
  return elapsed >= budget ? 0 : budget - elapsed;
}

}  // namespace

VmuMessageLink::VmuMessageLink(VmuRcMap& values, int32_t& activeFilament, uint32_t pumpSleepMs)
    : values_(values), activeFilament_(activeFilament), pumpSleepMs_(pumpSleepMs) {}

VmuMessageLink::~VmuMessageLink() = default;

bool VmuMessageLink::Connect() {
  ownWindow_ = platform::BusEndpoint::Create(platform::BusEndpoint::Kind::kMessageOnly);
  messageId_ = platform::RegisterBusMessage(kMessageName);
  if (!ownWindow_ || messageId_ == 0) return false;
  ownWindow_->Broadcast(messageId_, kConnect, static_cast<int32_t>(ownWindow_->handle()));
  if (!WaitForReply()) return false;

  PostToPeer(kAcquireStatus, 0);
  platform::Sleep(pumpSleepMs_);
  ProcessMsgQueue();
  if (std::lround(programVersion_ * 100) >= kListByCountVersion) {
    if (!LearnModulesByCount()) return false;
  } else {
    LearnModules();
  }
  connected_ = true;
  return true;
}

bool VmuMessageLink::WaitForReply() {
  const uint32_t start = platform::TickCount();
  while (peerWindow_ == 0) {
    platform::BusMessage m;
    if (!ownWindow_->Take(messageId_, &m)) {
      const uint32_t left = Left(start, kHandshakeMs);
      if (left == 0) {
        platform::DebugOutput(kTimedOut);
        return false;
      }
      ownWindow_->Wait(messageId_, left);
      continue;
    }
    const auto command = static_cast<uint16_t>(m.wParam & 0xFFFF);
    // The reply names the program's endpoint; it counts only from that
    // endpoint, so no other program can name itself or a third one.
    if (command == kConnect) {
      if (m.sender != 0 && m.lParam == static_cast<int64_t>(m.sender)) peerWindow_ = m.sender;
      continue;
    }
    Apply(m);
  }
  return true;
}

// Before version 2.71 the program announces its modules by their values;
// each unknown code adds an entry, so the list is complete once a pump adds
// none.
void VmuMessageLink::LearnModules() {
  if (values_.empty()) return;
  size_t before;
  do {
    platform::DebugOutput("counting VMU modules...\n");
    before = values_.size();
    platform::Sleep(pumpSleepMs_);
    ProcessMsgQueue();
  } while (values_.size() != before);
}

bool VmuMessageLink::LearnModulesByCount() {
  PostToPeer(kParameterCount, 0);
  reportedModuleCount_ = -1;
  if (!PumpUntil([this] { return reportedModuleCount_ != -1; })) return false;
  // Each module reply asks for the next one; 0 ends the list.
  PostToPeer(kGetNextParameter, 0);
  lastModuleReply_ = -1;
  if (!PumpUntil([this] { return lastModuleReply_ == 0; })) return false;
  if (values_.size() != static_cast<size_t>(reportedModuleCount_)) {
    platform::DebugOutput("missmatch in counted (" + ToString(static_cast<unsigned long>(values_.size())) +
                          ") vs reported (" + ToString(reportedModuleCount_) +
                          ") number of modules, this should not happen!\n");
  }
  return true;
}

bool VmuMessageLink::PumpUntil(const std::function<bool()>& done) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    ProcessMsgQueue();
    if (done()) return true;
    // A program that said goodbye meanwhile will not answer.
    if (peerWindow_ == 0) return false;
    const uint32_t left = Left(start, kHandshakeMs);
    if (left == 0) {
      platform::DebugOutput(kTimedOut);
      return false;
    }
    ownWindow_->Wait(messageId_, left);
  }
}

void VmuMessageLink::Disconnect() {
  connected_ = false;
  if (peerWindow_ != 0 && ownWindow_) {
    ownWindow_->Post(peerWindow_, messageId_, kDisconnect, static_cast<int32_t>(ownWindow_->handle()));
  }
  peerWindow_ = 0;
  ownWindow_.reset();
}

void VmuMessageLink::ProcessMsgQueue() {
  if (!ownWindow_) return;
  platform::BusMessage m;
  while (ownWindow_->Take(messageId_, &m)) {
    // Once the program is known, nobody else speaks for it.
    if (peerWindow_ != 0 && m.sender != peerWindow_) continue;
    Apply(m);
  }
  if (peerWindow_ != 0 && platform::TickCount() - lastPeerCheck_ >= kPeerCheckMs) {
    lastPeerCheck_ = platform::TickCount();
    if (!ownWindow_->Reaches(peerWindow_)) NoteFailedPost(errno);
  }
}

void VmuMessageLink::NoteFailedPost(int error) {
  if (!platform::BusPeerGone(error) || peerWindow_ == 0) return;
  platform::DebugOutput("VmuRc: the VMU control program is gone, link closed\n");
  peerWindow_ = 0;
  connected_ = false;
}

void VmuMessageLink::Apply(const platform::BusMessage& m) {
  ProcessVmuMsg(static_cast<uint16_t>(m.wParam & 0xFFFF), static_cast<int32_t>(static_cast<uint32_t>(m.wParam >> 16)),
                static_cast<int32_t>(m.lParam));
}

void VmuMessageLink::PostToPeer(uint16_t command, int32_t value) {
  if (peerWindow_ == 0 || !ownWindow_ || postsCancelled_) return;
  if (!ownWindow_->Post(peerWindow_, messageId_, WParam(command, 0), value)) NoteFailedPost(errno);
}

bool VmuMessageLink::SetTargetValue(int32_t code, double value) {
  if (peerWindow_ == 0 || !ownWindow_ || postsCancelled_) return false;
  const std::optional<int32_t> thousandths = ToDeviceInteger(value, 1000.0);
  if (!thousandths) return false;
  // The code goes out sign-extended, as a window message's wParam.
  if (!ownWindow_->Post(peerWindow_, messageId_, static_cast<uint64_t>(static_cast<int64_t>(code)), *thousandths)) {
    NoteFailedPost(errno);
    if (peerWindow_ == 0) return false;
  }
  platform::DebugOutput("VMU RC target value for module " + ToString(code) + " set to " + ToString(*thousandths) +
                        "\n");
  return true;
}

uint32_t VmuMessageLink::StatusWord() const {
  return (connected_ ? kStatusConnected : 0) | (initialized_ ? kStatusInitialised : 0) |
         (shutDown_ ? kStatusShutDown : 0) | (canChangeIonMode_ ? kStatusIonModeChangePossible : 0) |
         (ionModeChangeSupported_ ? kStatusIonModeChangeSupported : 0) |
         (static_cast<uint32_t>(detectedIonMode_) << kStatusIonModeShift);
}

double VmuMessageLink::DecodeVersion(int32_t word) {
  // Each field is printed in hexadecimal and read back as decimal text.
  const auto field = [](long long bits) {
    int value = 0;
    FromString(ToHexString(bits), value);
    return value;
  };
  const int major = field((word >> 12) & 0xF);
  const int minor = field((word >> 4) & 0xFF);
  return major + minor * 0.01;
}

}  // namespace sorvik::powersupply
