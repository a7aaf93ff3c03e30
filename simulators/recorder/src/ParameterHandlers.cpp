/*
 * Keeps a per-recorder table of named parameters and serves the set-parameter and get-parameter
 * events against it. A request names the parameter in AttributeName and sends or receives its text
 * in AttributeObject. Each entry's behaviour decides whether a set stores the text, refuses it, or
 * replaces it with a preset adjusted value. Tables() maps each recorder to its current table, so
 * SetParameterValue and the other knob functions reach the same table the installed handlers use.
 * InstallParameterHandlers starts a new table each time, replacing any earlier one.
 */
#include "recorder/ParameterHandlers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "recorder/RecorderNames.h"

namespace sorvik::sim {
namespace {

class ParameterTable {
 public:
  // Entries start with these values; their behaviour is whatever ParameterEntry gives by default.
  ParameterTable() {
    static const std::pair<const char*, const char*> kDefaults[] = {
        {"NbrWaveforms", "1"},
        {"NbrSegments", "4"},
        {"NbrBlocks", "1"},
        {"NbrMemories", "1"},
        {"NbrBufs", "10"},
        {"NbrCubes", "1"},
        {"NbrWrites", "5"},
        {"NbrRuns", "1"},
        {"UseMaxBlockFreq", "true"},
        {"BlockPeriod", "20000"},
        {"AcquisitionMode", "0"},
        {"TriggerSource", "0"},
        {"GroupRangeStart", "0"},
        {"DaqName", "StandIn digitiser"},
        {"SignalPositive", "false"},
        {"BlockPulseOut", "true"},
        {"ExternalBlockTrigger", "false"},
        {"AdcOption1", "0"},
        {"ProcessingLevel", "4"},
        {"DioStartEnable", "false"},
        {"AutoSaveCh1", "false"},
        {"AutoSaveCh2", "false"},
        {"AutoSaveCombined", "false"},
        {"AutoSavePeaks", "false"},
        {"Ch1ThresholdEnable", "false"},
        {"Ch2ThresholdEnable", "false"},
        {"MassTableName", "none"},
        {"DataPath", "Data"},
    };
    for (const auto& [name, value] : kDefaults) entries_[name].value = value;
  }

  void Set(RequestContext& ctx) {
    ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
      ctx.NoteField(d, "AttributeName");
      ctx.NoteField(d, "AttributeObject");
      // The name is read only up to the first NUL or the field size.
      const std::string name = Text(d.AttributeName, sizeof d.AttributeName);
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(name);
      // An unknown name, or one marked kUnknown, is answered by clearing AttributeName and leaving
      // AttributeObject as sent.
      if (it == entries_.end() || it->second.behaviour == ParameterBehaviour::kUnknown) {
        Clear(d.AttributeName, sizeof d.AttributeName);
        return;
      }
      ParameterEntry& e = it->second;
      switch (e.behaviour) {
        case ParameterBehaviour::kStore:
          e.value = Text(d.AttributeObject, sizeof d.AttributeObject);
          break;
        // Refusal clears the returned text and leaves the stored value unchanged.
        case ParameterBehaviour::kRefuse:
          Clear(d.AttributeObject, sizeof d.AttributeObject);
          break;
        // The adjusted value is both stored and written back, so the requester sees the value that
        // was kept.
        case ParameterBehaviour::kAdjust:
          e.value = e.adjusted;
          Write(d.AttributeObject, sizeof d.AttributeObject, e.value);
          break;
        case ParameterBehaviour::kUnknown:
          break;
      }
    });
  }

  void Get(RequestContext& ctx) {
    ctx.WithDescriptor([&](SharedMemoryDescriptor& d) {
      ctx.NoteField(d, "AttributeName");
      const std::string name = Text(d.AttributeName, sizeof d.AttributeName);
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(name);
      if (it == entries_.end() || it->second.behaviour == ParameterBehaviour::kUnknown) {
        Clear(d.AttributeName, sizeof d.AttributeName);
        return;
      }
      // A refused parameter reads back as empty text, and its stored value is kept.
      if (it->second.behaviour == ParameterBehaviour::kRefuse) {
        Clear(d.AttributeObject, sizeof d.AttributeObject);
      } else {
        Write(d.AttributeObject, sizeof d.AttributeObject, it->second.value);
      }
    });
  }

  // Creates the entry when it is missing, with default behaviour.
  void SetValue(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_[std::string(name)].value = std::string(value);
  }

  // Also creates a missing entry; its value is left as it was, which is empty for a new entry.
  void SetBehaviour(std::string_view name, ParameterBehaviour behaviour, std::string_view adjusted) {
    std::lock_guard<std::mutex> lock(mu_);
    ParameterEntry& e = entries_[std::string(name)];
    e.behaviour = behaviour;
    e.adjusted = std::string(adjusted);
  }

  // Returns a copy taken under the lock, so later changes do not affect it.
  std::optional<ParameterEntry> Find(std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
  static void Clear(char* field, size_t size) { std::memset(field, 0, size); }
  // Zero-fills the field, then copies at most size - 1 bytes, so the field ends in NUL. E.g. a
  // 300-character value in the 256-byte AttributeObject keeps its first 255 characters.
  static void Write(char* field, size_t size, const std::string& text) {
    Clear(field, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
  }

  // Guards entries_; the handlers and the knob functions all lock it.
  std::mutex mu_;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, ParameterEntry, std::less<>> entries_;
};

// The table of each recorder, so the knobs reach the table its handlers
// use. Installing again (the constructor, or handlers put back) starts a
// fresh table.
std::mutex g_tablesMu;
std::map<const RecorderStandIn*, std::shared_ptr<ParameterTable>>& Tables() {
  // Allocated once and never destroyed, so it stays usable while other static objects are torn
  // down.
  static auto* tables = new std::map<const RecorderStandIn*, std::shared_ptr<ParameterTable>>();
  return *tables;
}

// Creates a table for a recorder that has none. A later InstallParameterHandlers replaces that
// table, dropping any values set through it.
std::shared_ptr<ParameterTable> TableOf(RecorderStandIn& recorder) {
  std::lock_guard<std::mutex> lock(g_tablesMu);
  auto& slot = Tables()[&recorder];
  if (!slot) slot = std::make_shared<ParameterTable>();
  return slot;
}

}  // namespace

void InstallParameterHandlers(RecorderStandIn& recorder) {
  // The table is registered under g_tablesMu before the handlers are set, so knobs called after
  // install reach this table.
  auto table = std::make_shared<ParameterTable>();
  {
    std::lock_guard<std::mutex> lock(g_tablesMu);
    Tables()[&recorder] = table;
  }
  recorder.SetHandler(kSetParameterEvent, [table](RequestContext& ctx) { table->Set(ctx); });
  recorder.SetHandler(kGetParameterEvent, [table](RequestContext& ctx) { table->Get(ctx); });
}

void SetParameterValue(RecorderStandIn& recorder, std::string_view name, std::string_view value) {
  TableOf(recorder)->SetValue(name, value);
}

void SetParameterBehaviour(RecorderStandIn& recorder, std::string_view name, ParameterBehaviour behaviour,
                           std::string_view adjusted) {
  TableOf(recorder)->SetBehaviour(name, behaviour, adjusted);
}

std::optional<ParameterEntry> GetParameter(RecorderStandIn& recorder, std::string_view name) {
  return TableOf(recorder)->Find(name);
}

const char* ParameterBehaviourName(ParameterBehaviour behaviour) {
  switch (behaviour) {
    case ParameterBehaviour::kStore:
      return "store";
    case ParameterBehaviour::kRefuse:
      return "refuse";
    case ParameterBehaviour::kAdjust:
      return "adjust";
    case ParameterBehaviour::kUnknown:
      return "unknown";
  }
  // Reached only for values outside the enum.
  return "store";
}

std::optional<ParameterBehaviour> ParseParameterBehaviour(std::string_view text) {
  // Matches the exact lower-case names that ParameterBehaviourName gives; any other text yields
  // nullopt.
  for (ParameterBehaviour b : {ParameterBehaviour::kStore, ParameterBehaviour::kRefuse, ParameterBehaviour::kAdjust,
                               ParameterBehaviour::kUnknown}) {
    if (text == ParameterBehaviourName(b)) return b;
  }
  return std::nullopt;
}

}  // namespace sorvik::sim
