// The bus folder, its checks and the table of registered message names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "MessageBusNames.h"
#include "ShmFile.h"
#include "platform/MessageBus.h"
#include "platform/ObjectNames.h"

namespace sorvik::platform {
namespace {

constexpr const char* kBase = "/tmp/sorvik-bus-";
constexpr const char* kMessageTable = "messages";
constexpr uint32_t kFirstMessage = 0xC000;
constexpr uint32_t kLastMessage = 0xFFFF;
// A socket's whole path must fit sockaddr_un, so a long namespace is
// shortened to its start and a hash of the whole.
constexpr size_t kMaxNamespacePart = 48;
constexpr size_t kKeptNamespace = 32;

std::string NamespacePart() {
  const std::string& ns = Namespace();
  if (ns.size() <= kMaxNamespacePart) return ns;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llX", static_cast<unsigned long long>(detail::Fnv1a64(ns)));
  return ns.substr(0, kKeptNamespace) + "~" + hash;
}

bool ReadAll(int fd, std::string* text) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

// Finds `encoded` in the table text (lines "XXXX <encoded name>"); 0 when
// absent. *count receives the number of lines.
uint32_t FindInTable(const std::string& table, const std::string& encoded, uint32_t* count) {
  *count = 0;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    unsigned number = 0;
    if (line.size() < 6 || line[4] != ' ' || std::sscanf(line.c_str(), "%4X", &number) != 1) continue;
    ++*count;
    if (line.compare(5, std::string::npos, encoded) == 0) return number;
  }
  return 0;
}

// Looks the name up in the folder's table under an exclusive file lock, and
// appends it with the next free number when it is new.
uint32_t LookUpOrAdd(const std::string& folder, const std::string& encoded) {
  const std::string path = folder + "/" + kMessageTable;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  uint32_t number = 0;
  if (flock(fd, LOCK_EX) == 0) {
    std::string table;
    uint32_t count = 0;
    if (ReadAll(fd, &table)) number = FindInTable(table, encoded, &count);
    if (number == 0 && kFirstMessage + count <= kLastMessage) {
      char head[8];
      std::snprintf(head, sizeof head, "%04X ", kFirstMessage + count);
      if (detail::WriteAll(fd, head + encoded + "\n")) number = kFirstMessage + count;
    } else if (number == 0) {
      errno = ENOSPC;
    }
  }
  const int savedErrno = errno;
  close(fd);
  errno = savedErrno;
  return number;
}

}  // namespace

namespace bus {

std::string EndpointName(BusHandle handle) {
  char name[16];
  std::snprintf(name, sizeof name, "h%08X", handle);
  return name;
}

BusHandle HandleOfName(std::string_view name) {
  if (name.size() != 9 || name[0] != 'h') return 0;
  BusHandle handle = 0;
  for (char c : name.substr(1)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    handle = handle * 16 + static_cast<BusHandle>(digit);
  }
  return handle;
}

bool CheckFolder(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace bus

std::string MessageBusFolder() {
  const std::string ns = NamespacePart();
  return kBase + std::to_string(geteuid()) + (ns.empty() ? "" : "-" + ns);
}

bool EnsureMessageBusFolder() {
  const std::string folder = MessageBusFolder();
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away; the folder is ours alone
    // either way.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fchmod(fd, 0700);
      close(fd);
    }
  } else if (errno != EEXIST) {
    return false;
  }
  return bus::CheckFolder(folder);
}

void RemoveMessageBusFolder() {
  const std::string folder = MessageBusFolder();
  if (!bus::CheckFolder(folder)) return;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

uint32_t RegisterBusMessage(std::string_view name) {
  if (!EnsureMessageBusFolder()) return 0;
  return LookUpOrAdd(MessageBusFolder(), EncodeObjectName(name));
}

}  // namespace sorvik::platform
