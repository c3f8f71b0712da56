/*
 * Runs one batch of indexed jobs at a time across a fixed set of threads and the caller. Run
 * publishes the job and its counters under mutex_ and wakes the workers. Every thread, the caller
 * included, takes indices with Take and runs them through RunTaken, which drops the lock while the
 * job runs. pending_ counts unfinished jobs, so Run waits on done_ until it is zero, then rethrows
 * the first recorded failure. The destructor sets stop_ and joins the workers.
 */
#include "base/workerpool.h"
#include "platform/thread.h"

#include <sched.h>

size_t UsableCores() {
  size_t n = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can be narrower than the hardware count, so it replaces that count whenever
  // it can be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = size_t(CPU_COUNT(&set));
#endif
  return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(size_t threads) {
  // Room for every thread first: a thread started is never dropped by a vector that cannot grow.
  threads_.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      threads_.push_back(LaunchThread([this] { Work(); }));
    } catch (...) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Called with mutex_ held; a null job_ means no batch is open.
bool WorkerPool::Take(std::unique_lock<std::mutex>&, size_t& index) {
  if (job_ == nullptr || next_ >= count_) return false;
  index = next_++;
  return true;
}

void WorkerPool::RunTaken(std::unique_lock<std::mutex>& lock, size_t index) {
  const std::function<void(size_t)>& job = *job_;
  lock.unlock();
  std::exception_ptr failure;
  try {
    job(index);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure && !failure_) failure_ = failure;
  if (--pending_ == 0) done_.notify_all();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    size_t index = 0;
    // A worker wakes only when an index is left to take, so one woken after the last index went
    // sleeps again instead of spinning.
    wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && next_ < count_); });
    if (stop_) return;
    if (Take(lock, index)) RunTaken(lock, index);
  }
}

void WorkerPool::Run(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  if (threads_.empty() || n == 1) {
    for (size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  count_ = n;
  next_ = 0;
  pending_ = n;
  failure_ = nullptr;
  wake_.notify_all();
  size_t index = 0;
  while (Take(lock, index)) RunTaken(lock, index);
  done_.wait(lock, [&] { return pending_ == 0; });
  // Cleared only once pending_ is zero, because until then a worker may still be running the job
  // through its reference.
  job_ = nullptr;
  std::exception_ptr failure = failure_;
  failure_ = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}
