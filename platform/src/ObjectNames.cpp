/*
 * Turns caller-given names into POSIX shared-memory object names and finds the objects that belong
 * to this process's namespace. EncodeObjectName keeps letters, digits, '.', '_' and '-' and writes
 * every other byte as '%' plus two upper-case hex digits, so "a b" becomes "a%20b". ShmObjectName
 * joins a leading '/', the encoded namespace, a kind tag and the encoded name.
 * ListNamespaceObjects scans /dev/shm for entries that start with the namespace followed by any
 * kind tag, and RemoveNamespaceObjects unlinks each of them.
 */
#include "platform/ObjectNames.h"

#include <dirent.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "ShmFile.h"

namespace sorvik::platform {
namespace {

constexpr size_t kMaxEncoded = 200;
constexpr size_t kKeptPrefix = 180;
constexpr const char* kShmFolder = "/dev/shm";
constexpr const char* kHex = "0123456789ABCDEF";

bool Allowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

const char* KindPrefix(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kEvent:
      return "ev.";
    case ObjectKind::kMutex:
      return "mx.";
    case ObjectKind::kMapping:
      return "map.";
    case ObjectKind::kTimer:
      return "tm.";
    case ObjectKind::kLifeSign:
      return "ls.";
  }
  // Reached only for a value outside the five listed kinds.
  return "x.";
}

bool IsNamespaceObject(const std::string& file) {
  const std::string& ns = Namespace();
  // With an empty namespace, this test passes for every entry, so the kind tag alone decides.
  if (file.compare(0, ns.size(), ns) != 0) return false;
  for (ObjectKind k :
       {ObjectKind::kEvent, ObjectKind::kMutex, ObjectKind::kMapping, ObjectKind::kTimer, ObjectKind::kLifeSign}) {
    const std::string_view prefix = KindPrefix(k);
    if (file.compare(ns.size(), prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

const std::string& Namespace() {
  // Read and encoded once per process; a later change to the variable has no effect.
  static const std::string ns = [] {
    const char* value = std::getenv("SORVIK_NAMESPACE");
    return EncodeObjectName(value != nullptr ? value : "");
  }();
  return ns;
}

std::string EncodeObjectName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Allowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  // A 300-character encoding keeps 180 characters, then '~', then 16 hex digits, for 197 in all.
  if (out.size() > kMaxEncoded) {
    // '~' never appears in an encoded name, so a shortened name cannot equal
    // the encoding of a shorter one.
    uint64_t h = detail::Fnv1a64(text);
    // The hash covers the whole raw text, so two names that share the same first 180 encoded
    // characters still differ.
    out.resize(kKeptPrefix);
    out.push_back('~');
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 0xF]);
  }
  return out;
}

std::string ShmObjectName(ObjectKind kind, std::string_view name) {
  return "/" + Namespace() + KindPrefix(kind) + EncodeObjectName(name);
}

std::vector<std::string> ListNamespaceObjects() {
  std::vector<std::string> names;
  DIR* dir = opendir(kShmFolder);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    if (IsNamespaceObject(file)) names.push_back(std::move(file));
  }
  closedir(dir);
  // Sorted so that callers get a stable order whatever order readdir returns.
  std::sort(names.begin(), names.end());
  return names;
}

int RemoveNamespaceObjects() {
  int removed = 0;
  for (const auto& file : ListNamespaceObjects()) {
    // Entries in /dev/shm have no leading '/', but shm_unlink needs one.
    if (shm_unlink(("/" + file).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace sorvik::platform
