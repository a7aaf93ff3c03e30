// ExportGate: lets the library's clean-up wait for the exports in flight.
//
// Every export that uses the library's state enters the gate (through
// HoldLibraryForExport, Library.h) and leaves it when it returns. Close()
// shuts the gate and waits until every export that entered has left; an
// export that comes to the gate meanwhile waits until Open(). So the
// clean-up never frees the context, the peak table or the named objects
// under a call that is still using them, and calls that start during it run
// after it, initialising the library again.
//
// Thread-safety: every function may be called from any thread. Entering
// costs two atomic operations while the gate is open.
#ifndef SORVIK_ACQUISITION_EXPORT_GATE_H_
#define SORVIK_ACQUISITION_EXPORT_GATE_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sorvik::acquisition {

class ExportGate {
 public:
  ExportGate() = default;
  ExportGate(const ExportGate&) = delete;
  ExportGate& operator=(const ExportGate&) = delete;

  // Waits while the gate is closed, then counts the caller in.
  void Enter();
  // Counts the caller in when the gate is open; false (not counted in)
  // while it is closed.
  bool TryEnter();
  // Counts the caller out. REQUIRES: the caller entered.
  void Leave();
  // Shuts the gate and waits until at most `own` callers are in (the
  // closing thread's own entries). While it waits it calls `cancel` (when
  // given), once at once and again every few tens of milliseconds, outside
  // the gate's lock: it makes the callers in flight end sooner.
  // REQUIRES: one Close() at a time, each followed by Open().
  void Close(int own, const std::function<void()>& cancel = nullptr);
  // Lets waiting and later callers in.
  void Open();

  int InFlight() const { return inFlight_; }

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace sorvik::acquisition

#endif  // SORVIK_ACQUISITION_EXPORT_GATE_H_
