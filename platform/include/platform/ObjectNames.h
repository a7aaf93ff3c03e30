// Names of the system's kernel objects on this platform.
//
// A kernel-object name ("SORVIKStartDataAquisition", a data-source location,
// a caller's mapping name) becomes the POSIX shared-memory name
//   "/" + namespace + kind + "." + encoded name
// where the namespace is SORVIK_NAMESPACE (read once per process, empty by
// default) and kind is "ev", "mx", "map", "tm" or "ls" (a life sign). Bytes outside
// [A-Za-z0-9._-] are written as %XX, so no outside text can form a path
// separator or leave the namespace. Encoded names longer than 200 bytes keep
// their first 180 bytes followed by "~" and 16 hexadecimal digits of a hash
// of the whole name ("~" never occurs in an encoded name). Objects are
// created with mode 0600.
//
// Thread-safe.
#ifndef SORVIK_PLATFORM_OBJECT_NAMES_H_
#define SORVIK_PLATFORM_OBJECT_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace sorvik::platform {

enum class ObjectKind { kEvent, kMutex, kMapping, kTimer, kLifeSign };

// The process's namespace (encoded), fixed at its first use.
const std::string& Namespace();

// Percent-encodes `text` as described above, shortening long results.
std::string EncodeObjectName(std::string_view text);

// The shared-memory object name of `name` of `kind` in this process's namespace.
std::string ShmObjectName(ObjectKind kind, std::string_view name);

// Removes every object of this process's namespace from /dev/shm (every
// entry named namespace + "ev.", "mx.", "map.", "tm." or "ls." + anything).
// Returns the number removed. Used by test teardown and by the recorder
// stand-in when it starts.
int RemoveNamespaceObjects();

// Lists the file names (in /dev/shm) of this process's namespace objects.
std::vector<std::string> ListNamespaceObjects();

}  // namespace sorvik::platform

#endif  // SORVIK_PLATFORM_OBJECT_NAMES_H_
