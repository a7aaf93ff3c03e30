// The stand-in recorder's registered data sources.
//
// Registering location L makes the three objects clients open by name: the
// mutex "L" + "Mutex" (unless the no-mutex knob is on), the value block
// "L" + "SharedMemory" (double n, then n zeroed doubles) and the description
// block "L" + "DescSharedMemory" (int32 n, then n 256-byte descriptions,
// empty until given). Unregistering unlinks the two blocks and closes the
// mutex handle (the mutex object itself stays, as every named mutex does).
//
// A settable source (last description "pending changes flag") has its flag
// taken by a watcher thread: once the flag is seen at 1.0 for the flag delay
// (knob; "never" leaves it raised), the watcher sets it to 0.0 under the
// source's mutex and counts it. The watcher touches nothing outside this
// object, so it may outlive the stand-in's other parts.
//
// Thread-safe: handlers, commands and the watcher use it at once.
#ifndef SORVIK_SIMULATORS_RECORDER_REGISTERED_SOURCES_H_
#define SORVIK_SIMULATORS_RECORDER_REGISTERED_SOURCES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/SharedMapping.h"

namespace sorvik::sim {

struct SourceInfo {
  std::string location;
  int32_t nbrElements = 0;
  int32_t kind = 0;
  int32_t compressionLevel = 0;
  std::vector<std::string> descriptions;  // as given so far
};

class RegisteredSources {
 public:
  RegisteredSources();
  RegisteredSources(const RegisteredSources&) = delete;
  RegisteredSources& operator=(const RegisteredSources&) = delete;
  // Stops the watcher and removes every source.
  ~RegisteredSources();

  // Makes (or makes again) the source's objects. False with a reason on
  // failure (nothing is left registered for the location).
  bool Register(const std::string& location, int32_t nbrElements, int32_t kind, int32_t compressionLevel,
                std::string* error);
  // Stores description `index` of a registered source (block and table).
  bool SetDescription(const std::string& location, int32_t index, const std::string& text);
  // True when the location was registered.
  bool Unregister(const std::string& location);

  std::vector<SourceInfo> List() const;
  std::optional<SourceInfo> Find(const std::string& location) const;

  // Knobs. A flag is taken `delay` after it was first seen raised; nullopt:
  // never. Default: at once.
  void SetFlagDelay(std::optional<std::chrono::milliseconds> delay);
  // Registrations made while on make no mutex.
  void SetNoMutex(bool on);
  // Flags taken so far.
  int64_t FlagsTaken() const { return flagsTaken_; }

 private:
  struct Source;
  void Watch();

  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Source>> sources_;
  std::optional<std::chrono::milliseconds> flagDelay_{std::chrono::milliseconds(0)};
  bool noMutex_ = false;
  std::atomic<int64_t> flagsTaken_{0};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_REGISTERED_SOURCES_H_
