// A small pool of worker threads fed from a lock-free queue; the encoded
// ion-mobility correlator spreads its chunks over one.
//
// Posting a job returns a future that becomes ready with the value 1 once a
// worker has run the job, or carries the job's exception. Workers are ended
// by posting stop items, which queue behind the jobs already posted; a
// worker that takes one ends. Workers run at below-normal priority (a nice
// increment of their thread).
//
// The pool owns its worker threads: they are never left running past the
// pool. Destruction stops every worker (after the jobs queued before it)
// and joins its thread, so once the destructor has returned no thread of
// the pool runs any code of this library. Destruction allocates nothing, so
// it cannot fail for lack of memory.
//
// Thread-safety: enqueueWork may be called from any thread, workers
// included. addWorkers, removeWorkers and destruction are the owner's: one
// thread at a time, never from inside a job.
#ifndef SORVIK_TOOLS_THREAD_POOL11_H_
#define SORVIK_TOOLS_THREAD_POOL11_H_

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvik::tools::threadpool11 {

struct Work {
  enum class Type : int {
    kJob = 0,   // run it and go on
    kStop = 1,  // the worker that takes it ends
  };
};

class Pool;
class WorkItem;

// One worker thread of a Pool; made and joined by the pool only.
class Worker {
 public:
  explicit Worker(Pool& pool);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Whether this worker has taken a stop item (its thread is ending).
  bool finished() const { return finished_.load(); }

 private:
  void run(Pool& pool);

  std::atomic<bool> finished_{false};
  std::thread thread_;
};

class Pool {
 public:
  // Starts n workers. Throws std::system_error when a thread cannot be
  // started (the workers already started are stopped first).
  explicit Pool(std::size_t n);
  // Stops every worker once the jobs queued so far have run, and joins them.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues `job` with `type`. The future becomes ready with 1 after the job
  // has run, or holds the exception the job threw.
  std::future<int> enqueueWork(std::function<void()> job, Work::Type type = Work::Type::kJob);

  // Starts n more workers.
  void addWorkers(std::size_t n);

  // Stops min(n, workers not yet asked to stop) workers by posting stop
  // items. Unless noWait, returns once that many workers have taken one
  // (getWorkerCount() then counts the rest); with noWait, returns at once
  // and the workers end in the background.
  void removeWorkers(std::size_t n, bool noWait = false);

  // Live workers.
  std::int64_t getWorkerCount() const { return workerCount_.load(); }
  // Workers running an item at this moment.
  std::int64_t getActiveCount() const { return activeCount_.load(); }
  // Items posted and not yet taken.
  std::int64_t getQueuedCount() const { return queuedCount_.load(); }

  // Waits up to `timeout` until a worker found the queue empty with no item
  // running. Returns whether that happened (it is not reset afterwards).
  bool waitAllDone(std::chrono::milliseconds timeout);

 private:
  friend class Worker;

  // Closes the pool: each worker ends once it finds the queue empty. Joins
  // every worker; the queue is then empty. Allocates nothing.
  void stopAll() noexcept;
  // Joins and forgets the workers that have taken a stop item.
  void reapFinished();

  std::atomic<std::int64_t> workerCount_{0};
  std::atomic<std::int64_t> activeCount_{0};
  std::mutex allDoneMutex_;
  std::condition_variable allDoneCondition_;
  bool allDoneFlag_ = false;
  std::mutex workMutex_;
  std::condition_variable workCondition_;
  // Set once by stopAll under workMutex_; idle workers then end.
  bool closing_ = false;
  boost::lockfree::queue<WorkItem*> workQueue_{64};
  std::atomic<std::int64_t> queuedCount_{0};

  // Owner's side: the worker objects, and how many of them have not been
  // asked to stop yet (stop items still queued are not counted).
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t unstopped_ = 0;
};

}  // namespace sorvik::tools::threadpool11

#endif  // SORVIK_TOOLS_THREAD_POOL11_H_
