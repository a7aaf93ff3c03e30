/*
 * Finds which of the objects listed by platform::ListNamespaceObjects any process still maps or
 * holds open, and unlinks the others. HeldNamespaceObjects walks every numeric /proc entry,
 * reading both its maps file and its fd link targets, and keeps each /dev/shm name that is also in
 * that list. RemoveUnheldNamespaceObjects takes the sorted result and calls shm_unlink on every
 * listed object not in it.
 */
#include "recorder/HeldObjects.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/ObjectNames.h"

namespace sorvik::sim {
namespace {

constexpr const char* kShmPrefix = "/dev/shm/";

// The /dev/shm file name that `text` (a link target or a maps line) names,
// or "" when it names none.
std::string ShmFileOf(const std::string& text) {
  const size_t at = text.find(kShmPrefix);
  if (at == std::string::npos) return {};
  // E.g. a maps line ending in "/dev/shm/abc (deleted)" yields "abc". A name containing a further
  // slash, such as one in a subdirectory, yields "".
  std::string name = text.substr(at + std::char_traits<char>::length(kShmPrefix));
  const size_t deleted = name.find(" (deleted)");
  if (deleted != std::string::npos) name.erase(deleted);
  return name.find('/') == std::string::npos ? name : std::string();
}

}  // namespace

std::vector<std::string> HeldNamespaceObjects() {
  const std::vector<std::string> ours = platform::ListNamespaceObjects();
  std::set<std::string> held;
  auto note = [&](const std::string& text) {
    const std::string name = ShmFileOf(text);
    // binary_search requires ours to be sorted. Only names found there are kept, and the set
    // merges duplicates across processes.
    if (!name.empty() && std::binary_search(ours.begin(), ours.end(), name)) held.insert(name);
  };
  DIR* proc = opendir("/proc");
  // Without /proc nothing counts as held, and the result is empty.
  if (proc == nullptr) return {};
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    // Skips entries that are not process ids, such as "self".
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = "/proc/" + pid;
    // Mapped: events, mutexes and mappings in use.
    std::ifstream maps(base + "/maps");
    // A maps file that cannot be opened reads as empty, so that process's mappings are not
    // counted.
    for (std::string line; std::getline(maps, line);) note(line);
    // Open: objects held by a descriptor alone, such as a life sign's lock.
    if (DIR* fds = opendir((base + "/fd").c_str())) {
      while (dirent* fd = readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        char target[512];
        // readlink does not NUL-terminate, so one byte is kept back and the terminator is written
        // below.
        const ssize_t n = readlink((base + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        note(target);
      }
      closedir(fds);
    }
  }
  closedir(proc);
  return {held.begin(), held.end()};
}

int RemoveUnheldNamespaceObjects(int* kept) {
  const std::vector<std::string> held = HeldNamespaceObjects();
  int removed = 0;
  int left = 0;
  for (const auto& file : platform::ListNamespaceObjects()) {
    if (std::binary_search(held.begin(), held.end(), file)) {
      ++left;
    } else if (shm_unlink(("/" + file).c_str()) == 0) {
      ++removed;
    }
  }
  if (kept != nullptr) *kept = left;
  return removed;
}

}  // namespace sorvik::sim
