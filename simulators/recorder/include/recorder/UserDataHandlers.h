// The stand-in's side of user data and the data-source registry.
//
// Requests served (each noted in the request log):
//   add user data   reads location, word (rows << 20 | elements) and
//                   compression from the mailbox and the rows from
//                   "SORVIKSharedMemoryUserData" (descriptions from
//                   "SORVIKSharedMemoryUserDataDescriptor" when it exists);
//                   notes location, word, rows, nbrElements,
//                   compressionLevel, mappingBytes, values (row after row,
//                   ';'-separated; above 1000 only "first" and "last") and
//                   descriptions ('|'-separated); answers in AttributeInt:
//                   3 without a data file, else the next queued reply or 4.
//   register        the word (elements, compression, kind, negated without
//                   descriptions) makes the source's objects; with
//                   descriptions, each next hand-shake carries description i
//                   in AttributeObject (noted as phase "description <i>").
//   unregister      removes the source named in AttributeObject.
//   query sources   the first hand-shake answers the count in AttributeInt,
//                   each next one source: AttributeObject location,
//                   AttributeInt elements, AttributeType kind.
//   query descriptions  the first hand-shake reads the location and answers
//                   its element count (0 for an unknown one), each next one
//                   description i in AttributeObject.
// The objects of a source and its pending-changes flag are RegisteredSources'
// (src/RegisteredSources.h).
//
// Command (after the word "userdata"):
//   flag <ms>|never        raised flags are taken <ms> after being seen
//                          (default 0), or never
//   nomutex on|off         later registrations make no "<location>Mutex"
//   addreply [<status>...] the next add requests answer these statuses in
//                          turn (none: clear the queue)
//   sources                "count=<n> taken=<flags taken so far>"
//
// Thread-safe.
#ifndef SORVIK_SIMULATORS_RECORDER_USER_DATA_HANDLERS_H_
#define SORVIK_SIMULATORS_RECORDER_USER_DATA_HANDLERS_H_

#include <string>
#include <string_view>

#include "recorder/RecorderStandIn.h"

namespace sorvik::sim {

// Installs the handlers above. Installing again keeps the registered sources
// and knobs of `recorder`.
void InstallUserDataHandlers(RecorderStandIn& recorder);

// Runs one "userdata" command (`args`: the text after the word). Returns
// true with the text for the "ok" line in *reply, or false with a reason.
bool ExecuteUserDataCommand(RecorderStandIn& recorder, std::string_view args, std::string* reply, std::string* error);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_USER_DATA_HANDLERS_H_
