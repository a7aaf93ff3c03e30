/*
 * Gives fuzz targets a per-process object namespace and temporary folder, both named after the
 * process id and removed by atexit handlers. It also cuts fuzz inputs into texts or fixed-size
 * values and runs code on a thread at a chosen stack depth. Objects left behind by dead processes
 * are found by reading the pid back out of their names in /dev/shm.
 */
#include "FuzzSupport.h"

#include <alloca.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ObjectNames.h"

namespace sorvik::fuzz {
namespace {

constexpr std::string_view kNamespacePrefix = "fz";

// The process id of a "fz<pid>_..." object name; 0 for any other name.
pid_t OwnerOf(std::string_view name) {
  if (name.substr(0, kNamespacePrefix.size()) != kNamespacePrefix) return 0;
  name.remove_prefix(kNamespacePrefix.size());
  const size_t underscore = name.find('_');
  // At most nine digits are accepted, so the pid built below cannot overflow 32 bits; an empty
  // number or a missing underscore means the name is not a fuzz name.
  if (underscore == 0 || underscore == std::string_view::npos || underscore > 9) return 0;
  pid_t pid = 0;
  for (const char c : name.substr(0, underscore)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Objects of fuzz processes that crashed (a crash skips the clean-up at exit).
void SweepDeadNamespaces() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const pid_t pid = OwnerOf(entry.path().filename().string());
    // kill with signal 0 only probes the process. ESRCH means it is gone; any other failure, such
    // as EPERM, leaves its objects in place.
    if (pid == 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

void RemoveOwnObjects() {
  if (!platform::Namespace().empty()) platform::RemoveNamespaceObjects();
}

void RemovePrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(PrivateFolder(), ec);
}

}  // namespace

void UsePrivateNamespace() {
  SweepDeadNamespaces();
  const std::string ns = std::string(kNamespacePrefix) + std::to_string(getpid()) + "_";
  // The last argument, 1, overwrites any namespace already set.
  setenv("SORVIK_NAMESPACE", ns.c_str(), 1);
  std::atexit(RemoveOwnObjects);
}

const std::filesystem::path& PrivateFolder() {
  // The path is computed on the first call and kept, so each later call returns the same path.
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sorvik-fuzz-" + std::to_string(getpid()));
  return folder;
}

void UsePrivateFolder() {
  std::filesystem::create_directories(PrivateFolder());
  std::atexit(RemovePrivateFolder);
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> SplitSections(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> sections;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(kSectionSeparator, start);
    if (at == std::string_view::npos) break;
    sections.emplace_back(text.substr(start, at - start));
    // For "a\n--8<--\nb" the loop yields "a" and the tail yields "b"; an input that ends in the
    // separator gets an empty last section.
    start = at + kSectionSeparator.size();
  }
  sections.emplace_back(text.substr(start));
  return sections;
}

void ByteReader::Read(void* out, size_t count) {
  // offset_ never passes size_. With 3 bytes, offset 1 and count 4, two bytes are copied and two
  // are zeroed.
  const size_t available = std::min(count, size_ - offset_);
  std::memcpy(out, data_ + offset_, available);
  std::memset(static_cast<uint8_t*>(out) + available, 0, count - available);
  offset_ += available;
}

void FillRepeated(void* target, size_t size, std::string_view pattern) {
  if (pattern.empty()) return;
  auto* out = static_cast<char*>(target);
  for (size_t done = 0; done < size;) {
    // The last copy is cut short: size 5 with "ab" gives ababa.
    const size_t n = std::min(pattern.size(), size - done);
    std::memcpy(out + done, pattern.data(), n);
    done += n;
  }
}

namespace {

struct StackRun {
  size_t takenBytes;
  const std::function<void()>* body;
};

void* RunBody(void* argument) {
  const auto* run = static_cast<const StackRun*>(argument);
  // Taken and touched, so the body starts that much deeper.
  auto* taken = static_cast<volatile char*>(alloca(run->takenBytes));
  // Writing every 64th byte puts the block's pages in use before the body runs.
  for (size_t i = 0; i < run->takenBytes; i += 64) taken[i] = 0;
  (*run->body)();
  taken[0] = 1;
  return nullptr;
}

}  // namespace

void RunOnStack(size_t stackBytes, size_t takenBytes, const std::function<void()>& body) {
  // run lives in this frame, and the join below keeps it valid for the thread's whole run.
  StackRun run{takenBytes, &body};
  pthread_attr_t attributes;
  pthread_t thread;
  // A stack size below the system minimum makes pthread_attr_setstacksize fail, which also aborts.
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stackBytes) != 0 ||
      pthread_create(&thread, &attributes, &RunBody, &run) != 0) {
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
}

}  // namespace sorvik::fuzz
