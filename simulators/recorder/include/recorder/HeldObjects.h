// Which objects of the namespace running processes hold, so that --clean
// removes a crashed run's leftovers without cutting off running clients.
//
// Thread-safety: pure functions over /proc and /dev/shm.
#ifndef SORVIK_SIMULATORS_RECORDER_HELD_OBJECTS_H_
#define SORVIK_SIMULATORS_RECORDER_HELD_OBJECTS_H_

#include <string>
#include <vector>

namespace sorvik::sim {

// The file names (in /dev/shm) of this process's namespace objects that a
// running process (this one included) has mapped or open, sorted, as far
// as /proc shows them (processes of other users may be hidden, but the
// objects are theirs to open only with mode 0600 anyway).
std::vector<std::string> HeldNamespaceObjects();

// Removes the objects of this process's namespace that no running process
// holds. Returns the number removed and stores the number kept in *kept
// (when not null).
int RemoveUnheldNamespaceObjects(int* kept);

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_HELD_OBJECTS_H_
