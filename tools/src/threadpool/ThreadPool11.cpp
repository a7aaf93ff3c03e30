#include "threadpool/ThreadPool11.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <utility>

namespace sorvik::tools::threadpool11 {

// A job with the promise of its future; owned by the queue until a worker
// takes it, then by that worker.
class WorkItem {
 public:
  WorkItem(std::function<void()> job, std::promise<int> promise, Work::Type type)
      : job_(std::move(job)), promise_(std::move(promise)), type_(type) {}

  Work::Type type() const { return type_; }

  // Runs the job and fulfils the promise. A throwing job hands its exception
  // to the waiter instead of ending the worker, or the process.
  Work::Type operator()() {
    try {
      if (job_) job_();
    } catch (...) {
      promise_.set_exception(std::current_exception());
      return type_;
    }
    promise_.set_value(1);
    return type_;
  }

 private:
  std::function<void()> job_;
  std::promise<int> promise_;
  Work::Type type_;
};

namespace {

// Nice values run from -20 (highest) to 19 (lowest); one step down stands
// for "below normal".
constexpr int kBelowNormalNiceIncrement = 1;
constexpr int kLowestNice = 19;

void LowerThreadPriority() {
  const pid_t tid = gettid();
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  // A worker left at normal priority still does its work correctly.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(nice + kBelowNormalNiceIncrement, kLowestNice));
}

}  // namespace

Worker::Worker(Pool& pool) : thread_([this, &pool] { run(pool); }) {}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

void Worker::run(Pool& pool) {
  LowerThreadPriority();
  for (;;) {
    WorkItem* taken = nullptr;
    while (pool.workQueue_.pop(taken)) {
      std::unique_ptr<WorkItem> item(taken);
      pool.queuedCount_.fetch_sub(1);
      pool.activeCount_.fetch_add(1);
      if (item->type() == Work::Type::kStop) {
        // Everything of the pool is settled before the promise wakes the
        // remover, which may go on to destroy the pool.
        pool.activeCount_.fetch_sub(1);
        pool.workerCount_.fetch_sub(1);
        finished_.store(true);
        (*item)();
        return;
      }
      (*item)();
      pool.activeCount_.fetch_sub(1);
    }
    if (pool.activeCount_.load() == 0) {
      std::lock_guard<std::mutex> lock(pool.allDoneMutex_);
      pool.allDoneFlag_ = true;
      pool.allDoneCondition_.notify_all();
    }
    std::unique_lock<std::mutex> lock(pool.workMutex_);
    pool.workCondition_.wait(lock, [&pool] { return pool.queuedCount_.load() != 0 || pool.closing_; });
    if (pool.queuedCount_.load() == 0) {
      // Closed, and every item posted before has been taken.
      pool.workerCount_.fetch_sub(1);
      finished_.store(true);
      return;
    }
  }
}

Pool::Pool(std::size_t n) {
  try {
    addWorkers(n);
  } catch (...) {
    stopAll();
    throw;
  }
}

Pool::~Pool() { stopAll(); }

std::future<int> Pool::enqueueWork(std::function<void()> job, Work::Type type) {
  std::promise<int> promise;
  std::future<int> future = promise.get_future();
  auto item = std::make_unique<WorkItem>(std::move(job), std::move(promise), type);
  std::lock_guard<std::mutex> lock(workMutex_);
  // Raised under the mutex before the push: an idle worker tests it under
  // the same mutex, so the item always wakes or finds a worker.
  queuedCount_.fetch_add(1);
  if (!workQueue_.push(item.get())) {
    queuedCount_.fetch_sub(1);
    throw std::bad_alloc();
  }
  item.release();
  workCondition_.notify_one();
  return future;
}

void Pool::addWorkers(std::size_t n) {
  reapFinished();
  workers_.reserve(workers_.size() + n);
  for (std::size_t k = 0; k < n; ++k) {
    workers_.push_back(std::make_unique<Worker>(*this));
    workerCount_.fetch_add(1);
    ++unstopped_;
  }
}

void Pool::removeWorkers(std::size_t n, bool noWait) {
  const std::size_t k = std::min(n, unstopped_);
  std::vector<std::future<int>> stops;
  stops.reserve(k);
  for (std::size_t s = 0; s < k; ++s) {
    stops.push_back(enqueueWork(nullptr, Work::Type::kStop));
    --unstopped_;
  }
  if (noWait) return;
  for (std::future<int>& stop : stops) stop.get();
  reapFinished();
}

bool Pool::waitAllDone(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(allDoneMutex_);
  return allDoneCondition_.wait_for(lock, timeout, [this] { return allDoneFlag_; });
}

void Pool::stopAll() noexcept {
  // Stop items would need memory; a flag read by idle workers does not.
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    closing_ = true;
  }
  workCondition_.notify_all();
  unstopped_ = 0;
  // Joins every worker, those stopped earlier without waiting included.
  workers_.clear();
  WorkItem* left = nullptr;
  while (workQueue_.pop(left)) delete left;
}

void Pool::reapFinished() {
  std::erase_if(workers_, [](const std::unique_ptr<Worker>& w) { return w->finished(); });
}

}  // namespace sorvik::tools::threadpool11
