// A few threads that run the jobs of one batch at a time beside the thread that hands it over,
// for work split into pieces whose results the caller then puts together in its own order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The processors this process may run on (its affinity mask where the system has one), at
// least 1.
size_t UsableCores();

class WorkerPool {
 public:
  // threads besides the caller's; 0 runs every batch on the caller's thread alone. A thread that
  // cannot be started leaves the pool with fewer.
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job(0) ... job(n - 1), each once, on the pool's threads and the caller's, and returns
  // when every one has returned. The first exception a job throws is thrown again here, after
  // the others have ended. One batch at a time: Run is not called from two threads at once.
  void Run(size_t n, const std::function<void(size_t)>& job);
  size_t Threads() const { return threads_.size(); }

 private:
  // Takes the next job of the batch under the lock; false when none is left.
  bool Take(std::unique_lock<std::mutex>& lock, size_t& index);
  // Runs the job taken with the lock let go, and counts it done (keeping its failure) under the
  // lock again.
  void RunTaken(std::unique_lock<std::mutex>& lock, size_t index);
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0, next_ = 0, pending_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};
