#include "base/workerpool.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

TEST(WorkerPool, EveryJobOfEveryBatchRunsOnce) {
  for (const size_t threads : {size_t(0), size_t(1), size_t(3)}) {
    WorkerPool pool(threads);
    // Many short batches in a row: a thread that wakes late must not run a job of the batch
    // before, nor miss one of the next.
    for (int batch = 0; batch < 500; ++batch) {
      const size_t n = size_t(batch % 9);
      std::vector<std::atomic<int>> runs(n);
      pool.Run(n, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << batch << " " << i;
    }
  }
}

TEST(WorkerPool, AFailedJobIsThrownAfterTheOthersEnded) {
  WorkerPool pool(2);
  std::atomic<int> ended{0};
  EXPECT_THROW(pool.Run(16,
                        [&](size_t i) {
                          if (i == 3) throw std::runtime_error("job 3");
                          ended.fetch_add(1);
                        }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 15);
  // The pool still runs batches after one failed.
  std::atomic<int> again{0};
  pool.Run(4, [&](size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 4);
}
