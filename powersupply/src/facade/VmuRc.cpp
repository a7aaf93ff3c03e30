/*
 * Holds one power-supply connection for the facade: the constructor decodes the caller's type word
 * into device type, option and pump pause. Connect asks MakeDeviceLink for the link of that type
 * and hands it the host, the decoded values, the value map and the filament. ProcessMsgQueue times
 * each servicing round and lets the link refresh its state. Commands are forwarded only while a
 * link exists, and the getters read the value map.
 */
#include "facade/VmuRc.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/NumberText.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace sorvik::powersupply {
namespace {

constexpr uint32_t kDeviceTypeMask = 0xFF;
constexpr int kOptionShift = 8;
constexpr double kNanosPerMs = 1e6;

}  // namespace

VmuRc::VmuRc(std::string host, uint32_t connectionType)
    : VmuRc(std::move(host), connectionType, platform::HighResNanos) {}

VmuRc::VmuRc(std::string host, uint32_t connectionType, Counter counter)
    : host_(std::move(host)), counter_(std::move(counter)) {
  // For 513 the low byte gives type 1 and the shift gives option 2; a negative word instead gives
  // type 0 and a pump pause equal to its magnitude.
  const int32_t word = static_cast<int32_t>(connectionType);
  if (word < 0) {
    deviceType_ = 0;
    // Widened first: the lowest word has no 32-bit negative.
    pumpSleepMs_ = static_cast<uint32_t>(std::min<int64_t>(-int64_t{word}, std::numeric_limits<uint32_t>::max()));
  } else {
    deviceType_ = connectionType & kDeviceTypeMask;
  }
  // Taken from the signed word in both branches, so a negative word gives a negative option
  // through the arithmetic shift.
  option_ = word >> kOptionShift;
}

VmuRc::~VmuRc() {
  if (connected_) Disconnect();
}

bool VmuRc::ValidTypeWord(int32_t word) {
  // The lowest value is excluded first because negating it would overflow; -10000 passes, -10001
  // fails, and every non-negative word passes.
  return word != std::numeric_limits<int32_t>::min() && (word >= 0 || -word <= static_cast<int32_t>(kMaxPumpSleepMs));
}

bool VmuRc::Connect() {
  // Cleared first so that every failure path below leaves the facade disconnected.
  connected_ = false;
  link_ = MakeDeviceLink(deviceType_, VmuLinkSetup{host_, option_, pumpSleepMs_, rcValues_, activeFilament_});
  // A null link (no link for this device type) fails the connect.
  if (!link_) return false;
  connected_ = link_->Connect();
  // A link that failed to connect is dropped, so link() is null afterwards.
  if (!connected_) link_.reset();
  return connected_;
}

void VmuRc::Disconnect() {
  connected_ = false;
  if (link_) link_->Disconnect();
  link_.reset();
}

void VmuRc::CancelRequests() {
  if (link_) link_->CancelRequests();
}

void VmuRc::ProcessMsgQueue() {
  const uint64_t now = counter_();
  // The first call only records the time. With readings of 1,000,000,000 ns and then 2,500,000,000
  // ns the gap is 1500 ms, which is over the 1000 ms limit and is reported.
  if (lastQueueCall_ != 0) {
    const double ms = static_cast<double>(now - lastQueueCall_) / kNanosPerMs;
    if (ms > kMaxServiceGapMs) {
      platform::DebugOutput("VmuRc::ProcessMsgQueue: " + ToString(ms, 1, 5) + " ms between calls!\n");
    }
  }
  lastQueueCall_ = now;
  // The link receives the previous connected state and returns the new one.
  if (link_) connected_ = link_->Service(connected_);
}

bool VmuRc::SetTargetValue(int32_t code, double value) { return link_ && link_->SetTargetValue(code, value); }

uint32_t VmuRc::GetStatus() const { return link_ ? link_->Status() : 0; }

void VmuRc::SetActiveFilament(int32_t filament) {
  if (link_) link_->SetActiveFilament(filament);
}

void VmuRc::GetModuleCodes(int32_t* codes, int32_t& capacity) const {
  // With five entries and a capacity of 3, the first three codes are written and capacity becomes
  // 5, so the caller can tell its buffer was too small.
  int32_t written = 0;
  for (const auto& entry : rcValues_) {
    if (written >= capacity) break;
    codes[written++] = entry.first;
  }
  capacity = static_cast<int32_t>(rcValues_.size());
}

bool VmuRc::IsTriggerModule(int32_t code) const { return link_ && link_->IsTrigger(code); }

// Without a link there is no device kind, so nothing to write or read.
bool VmuRc::SaveSetFile(const std::string& path) { return !link_ || link_->SaveSetFile(path); }

QxRetVal VmuRc::LoadSetFile(const std::string& path, const VmuSetFileFilter& filter) {
  return link_ ? link_->LoadSetFile(path, filter) : QxSuccess;
}

const VmuRcValues& VmuRc::Entry(int32_t code) const {
  // A code that is not in the map reads this shared default entry, so the lookup never inserts
  // into the map.
  static const VmuRcValues kNone;
  const auto it = rcValues_.find(code);
  return it == rcValues_.end() ? kNone : it->second;
}

}  // namespace sorvik::powersupply
