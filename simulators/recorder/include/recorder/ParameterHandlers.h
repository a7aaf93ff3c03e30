// The stand-in's named acquisition parameters: a table of names with text
// values, each with a behaviour, served through the set and get parameter
// requests.
//
// Behaviours (for a set / for a get):
//   store    echoes the name; keeps the value and echoes it / gives the value
//   refuse   echoes the name and empties the value in the mailbox
//   adjust   echoes the name; keeps the adjusted text instead of the value
//            and leaves it in the mailbox / gives the value
//   unknown  does not echo the name (clears it); changes nothing
// A name that is not in the table is unknown. The table starts with the
// recorder's usual vocabulary (loop counts, timing, digitiser, auto-save,
// "DaqName", ...), every entry with behaviour store.
//
// Each request is logged with the fields as the client wrote them:
// AttributeName, and for a set AttributeObject (the log of sets).
//
// Thread-safety: the knobs may be called from any thread while the
// dispatcher serves requests.
#ifndef SORVIK_SIMULATORS_RECORDER_PARAMETER_HANDLERS_H_
#define SORVIK_SIMULATORS_RECORDER_PARAMETER_HANDLERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

enum class ParameterBehaviour { kStore, kRefuse, kAdjust, kUnknown };

struct ParameterEntry {
  std::string value;
  ParameterBehaviour behaviour = ParameterBehaviour::kStore;
  std::string adjusted;  // kAdjust only
};

// Installs the two handlers with a fresh table of the default vocabulary.
void InstallParameterHandlers(RecorderStandIn& recorder);

// Makes `name` known with `value` (keeping its behaviour when known).
void SetParameterValue(RecorderStandIn& recorder, std::string_view name, std::string_view value);
// Sets the behaviour of `name` (kAdjust keeps `adjusted`); a name not yet in
// the table is added with an empty value.
void SetParameterBehaviour(RecorderStandIn& recorder, std::string_view name, ParameterBehaviour behaviour,
                           std::string_view adjusted = {});
// The entry of `name`, or nullopt when it is not in the table.
std::optional<ParameterEntry> GetParameter(RecorderStandIn& recorder, std::string_view name);

// "store", "refuse", "adjust", "unknown" and back.
const char* ParameterBehaviourName(ParameterBehaviour behaviour);
std::optional<ParameterBehaviour> ParseParameterBehaviour(std::string_view text);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_PARAMETER_HANDLERS_H_
