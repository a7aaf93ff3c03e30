// Helpers shared by the fuzz targets.
//
// A target that opens named kernel objects calls UsePrivateNamespace() from
// LLVMFuzzerInitialize, so fuzzing and corpus replays never meet another
// process's objects and leave none behind. Inputs that carry several texts
// (a configuration file and the replies that follow it) separate them with
// kSectionSeparator; binary inputs are read with a ByteReader. A target
// that works on files calls UsePrivateFolder() from LLVMFuzzerInitialize and
// keeps them in PrivateFolder().
//
// Thread-safety: UsePrivateNamespace() and UsePrivateFolder() run once,
// before other threads; the rest are plain functions and objects of one
// thread.
#ifndef SORVIK_FUZZ_FUZZ_SUPPORT_H_
#define SORVIK_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::fuzz {

// A line of its own between two texts of one input.
inline constexpr std::string_view kSectionSeparator = "\n--8<--\n";

// Sets SORVIK_NAMESPACE to "fz<pid>_" (before anything reads it), removes
// the objects of earlier fuzz processes that are gone, and removes this
// process's objects when it exits normally.
void UsePrivateNamespace();

// Creates the folder "sorvik-fuzz-<pid>" in the temporary directory and
// removes it, with what it holds, when this process exits normally.
void UsePrivateFolder();

// That folder.
const std::filesystem::path& PrivateFolder();

// Writes `bytes` to the file at `path`, replacing what it held.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// The texts of an input, split at every kSectionSeparator (an input without
// one is one section).
std::vector<std::string> SplitSections(const uint8_t* data, size_t size);

// Reads values from the front of a byte string; past its end every value
// reads as zero bytes, so any input is usable.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Copies `count` bytes to `out` (zeros past the end).
  void Read(void* out, size_t count);
  template <typename T>
  T Value() {
    T value{};
    Read(&value, sizeof value);
    return value;
  }
  // The bytes not read yet.
  std::string_view Rest() const { return {reinterpret_cast<const char*>(data_ + offset_), size_ - offset_}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Fills `size` bytes at `target` with `pattern` repeated; leaves them as
// they are when `pattern` is empty.
void FillRepeated(void* target, size_t size, std::string_view pattern);

// The stack of the threads CivetWeb (1.15 as packaged) runs its WebSocket
// client handlers on: pthread_attr_setstacksize(0x19000) in its thread start
// (objdump of libcivetweb.so.1.15.0); and what its own frames have taken of
// it when a data handler is called (measured with pthread_getattr_np in a
// handler: 8993 bytes, rounded up).
inline constexpr size_t kCivetWebThreadStackBytes = 0x19000;
inline constexpr size_t kCivetWebHandlerDepthBytes = 9 * 1024;

// Runs `body` on a new thread with a stack of `stackBytes`, of which
// `takenBytes` are in use already when `body` starts, and waits for it.
// Aborts when the thread cannot be started.
void RunOnStack(size_t stackBytes, size_t takenBytes, const std::function<void()>& body);

}  // namespace sorvik::fuzz

#endif  // SORVIK_FUZZ_FUZZ_SUPPORT_H_
