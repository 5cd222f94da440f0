/*
 * Checks the parallel loops, chunk helpers, ordered pipeline and thread pool behind them. Work
 * functions record what they were given in atomics or under a mutex, and the test compares this
 * after the call has returned. Thread ids gathered by Threads show how many threads took part. The
 * pool is shared by the whole process and started once, so tests that limit its workers must run
 * before anything has started it and are skipped otherwise. The Linux tests add fork and CPU
 * affinity.
 */
#include "core/common/parallel.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hojinavi;

// Thread ids seen by the work of a test.
class Threads {
 public:
  void note() {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.insert(std::this_thread::get_id());
  }
  // Gives the number of distinct threads, as the set ignores a thread that notes itself again.
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.size();
  }

 private:
  std::mutex mutex_;
  std::set<std::thread::id> ids_;
};

// Spins instead of sleeping, so the thread really stays occupied and other threads get the chance
// to take pieces.
void busy_for(std::chrono::microseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// The cases cover no items, one item, a grain larger than n, a grain of 0 and limits on the
// threads.
TEST(ParallelFor, CoversEveryIndexOnceInPiecesOfTheGrain) {
  struct Case {
    std::size_t n, grain;
    unsigned max_threads;
  } cases[] = {{0, 1, 0},    {1, 1, 0},      {10, 3, 0},   {10, 100, 0},
               {1000, 0, 0}, {100000, 7, 0}, {5000, 1, 1}, {5000, 64, 2}};
  for (const auto& c : cases) {
    // Atomic counters, so an index handed to two threads at once shows up as 2 instead of being
    // lost in a race.
    std::vector<std::atomic<int>> hits(c.n);
    std::atomic<bool> bad_piece{false};
    parallel_for(
        c.n, c.grain,
        [&](std::size_t begin, std::size_t end) {
          // Each piece begins on a multiple of the grain and is a full grain long, except the
          // last, which ends at n. For 10 and 3 these are 0-3, 3-6, 6-9 and 9-10. With a grain of
          // 0 the loop picks its own sizes, so only the bounds are checked.
          if (c.grain != 0 && (begin % c.grain != 0 || (end - begin != c.grain && end != c.n))) bad_piece = true;
          if (begin >= end || end > c.n) bad_piece = true;
          for (std::size_t i = begin; i < end; ++i) ++hits[i];
        },
        c.max_threads);
    EXPECT_FALSE(bad_piece) << "n " << c.n << " grain " << c.grain;
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i], 1) << "n " << c.n << " index " << i;
  }
}

TEST(ParallelFor, AFailureReachesTheCallerAndThePoolGoesOn) {
  // Counts the pieces that still began once the flag was up. It is atomic because several threads
  // may add to it together.
  std::atomic<std::size_t> after_failure{0};
  std::atomic<bool> failed{false};
  EXPECT_THROW(parallel_for(10000, 1,
                            [&](std::size_t begin, std::size_t) {
                              if (failed) ++after_failure;
                              // With a grain of 1 exactly one piece begins at 10, so there is a
                              // single failure.
                              if (begin == 10) {
                                failed = true;
                                throw std::runtime_error("piece 10");
                              }
                              busy_for(std::chrono::microseconds(20));
                            }),
               std::runtime_error);
  // Pieces not begun when the failure came are skipped. Some begin while the exception is
  // still being thrown (milliseconds where unwinding is slow, as under Wine, on a loaded
  // machine), but without the skip all 9989 later pieces would run.
  EXPECT_LT(after_failure.load(), 5000u);
  // A second loop must cover all its items, which shows that the failure left no stop state behind
  // in the pool.
  std::atomic<std::size_t> sum{0};
  parallel_for(1000, 10, [&](std::size_t b, std::size_t e) { sum += e - b; });
  EXPECT_EQ(sum, 1000u);
}

TEST(ParallelFor, NestedCallsUseThePoolsThreadsOnly) {
  // Three loops inside each other make threads wait for inner work while they hold outer pieces.
  // If waiting threads did not help, the pool could run out of workers and hang.
  Threads threads;
  std::atomic<std::size_t> inner{0};
  for (int round = 0; round < 20; ++round) {
    parallel_for(32, 1, [&](std::size_t, std::size_t) {
      threads.note();
      parallel_for(64, 1, [&](std::size_t, std::size_t) {
        threads.note();
        parallel_for(4, 1, [&](std::size_t, std::size_t) {
          threads.note();
          ++inner;
          busy_for(std::chrono::microseconds(5));
        });
      });
    });
  }
  // Each round runs 32 * 64 * 4 = 8192 innermost pieces, so 20 rounds make 163840.
  EXPECT_EQ(inner, 20u * 32 * 64 * 4);
  // No thread per call: the caller and the pool's workers, however many calls.
  EXPECT_LE(threads.count(), pool_threads());
  // With one thread available the caller does everything alone, so more than one id can be asked
  // for only here.
  if (thread_count() > 1) {
    EXPECT_GT(threads.count(), 1u);
  }
}

// The chunked loops: every index in exactly one chunk, the chunks contiguous and
// in order of their number, as many as asked for (an empty one when the rows do
// not fill them all), and no more chunks than threads or than min_rows allows.
TEST(ParallelChunks, EveryRowInOneChunkInOrder) {
  struct Case {
    std::size_t n, chunks;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{10, 3}, Case{10, 10}, Case{3, 8}, Case{100001, 7}}) {
    std::vector<int> hits(c.n, 0);
    // The start value {1, 0} is no possible range, so a chunk whose function was not called fails
    // the checks below.
    std::vector<std::pair<std::size_t, std::size_t>> ranges(c.chunks, {1, 0});
    std::mutex mutex;
    for_each_chunk(c.n, c.chunks, [&](std::size_t begin, std::size_t end, std::size_t k) {
      std::lock_guard<std::mutex> lock(mutex);
      // at() throws for a chunk number outside the range instead of writing past the end.
      ranges.at(k) = {begin, end};
      for (std::size_t i = begin; i < end; ++i) ++hits[i];
    });
    // Counting the ones finds both a missed index, which stays 0, and a repeated one, which
    // becomes 2.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(c.n)) << c.n << " in " << c.chunks;
    std::size_t at = 0;
    for (std::size_t k = 0; k < c.chunks; ++k) {
      // Each chunk has to begin where the one before ended. With 3 rows in 8 chunks some are
      // empty, with begin equal to end.
      EXPECT_EQ(ranges[k].first, at) << "chunk " << k << " of " << c.chunks << " over " << c.n;
      EXPECT_LE(ranges[k].first, ranges[k].second);
      at = ranges[k].second;
      EXPECT_EQ(ranges[k], chunk_range(c.n, c.chunks, k));
    }
    EXPECT_EQ(at, c.n);
  }
  // Even no rows give one chunk, so callers can size their results by the count without a case for
  // 0.
  EXPECT_EQ(chunk_count(0, 100), 1u);
  EXPECT_EQ(chunk_count(1000, 100, 1), 1u);
  EXPECT_EQ(chunk_count(1000000, 1), static_cast<std::size_t>(thread_count()));
  // 299 rows with at least 100 in each chunk allow 2 chunks, not 3, and fewer if there are fewer
  // threads.
  EXPECT_EQ(chunk_count(299, 100), std::min<std::size_t>(2, thread_count()));
}

TEST(ParallelChunks, AFailedChunkReachesTheCaller) {
  EXPECT_THROW(parallel_chunks(
                   100000,
                   [](std::size_t begin, std::size_t) {
                     if (begin == 0) throw std::runtime_error("chunk failed");
                   },
                   1000),
               std::runtime_error);
  // After the failed call another one must still run each of its 50 tasks.
  std::atomic<int> tasks{0};
  parallel_tasks(50, 4, [&](std::size_t) { ++tasks; });
  EXPECT_EQ(tasks.load(), 50);
}

TEST(OrderedPipeline, ConsumesInOrderWithinTheWindow) {
  const std::size_t n = 2000, window = 6;
  // Raised by the consumer and read by the producers, to measure how far production runs ahead.
  std::atomic<std::size_t> consumed{0};
  std::atomic<std::size_t> ahead_max{0};
  std::vector<std::atomic<int>> produced(n);
  std::vector<std::size_t> order;
  Threads consumers;
  const auto caller = std::this_thread::get_id();
  bool all = ordered_pipeline<std::string>(
      n, window,
      [&](std::size_t i) {
        ++produced[i];
        // Cannot wrap below zero: item i is not consumed before it has been produced, so consumed
        // is at most i here.
        const std::size_t ahead = i - consumed.load();
        // Keeps an atomic maximum. When another thread has changed the value, the failed exchange
        // loads it into m, and the loop goes on only while ahead is still larger.
        for (std::size_t m = ahead_max; ahead > m && !ahead_max.compare_exchange_weak(m, ahead);) {
        }
        // Spans of 0 to 60 microseconds make later items finish before earlier ones, so the order
        // seen by the consumer has to come from the pipeline.
        busy_for(std::chrono::microseconds(i % 7 * 10));
        return std::to_string(i);
      },
      [&](std::size_t i, std::string& item) {
        // The consumer runs on the calling thread alone, which is why `order` needs no lock.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(item, std::to_string(i));
        order.push_back(i);
        ++consumed;
        return true;
      });
  EXPECT_TRUE(all);
  ASSERT_EQ(order.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(order[i], i);
    ASSERT_EQ(produced[i], 1) << i;
  }
  // With a window of 6, an item may begin at most 5 places after the first one not yet consumed.
  EXPECT_LT(ahead_max.load(), window);
}

TEST(OrderedPipeline, StopsWhenTheConsumerSaysSoOrAnItemFails) {
  std::atomic<std::size_t> produced{0};
  std::vector<std::size_t> seen;
  const bool all = ordered_pipeline<int>(
      100000, 4,
      [&](std::size_t i) {
        ++produced;
        return static_cast<int>(i);
      },
      [&](std::size_t i, int&) {
        seen.push_back(i);
        // False at item 9 ends the run, but that item has been consumed, so ten are seen.
        return i < 9;
      });
  EXPECT_FALSE(all);
  EXPECT_EQ(seen.size(), 10u);
  // Ten consumed items plus a window of 4 allow at most 14 to be produced out of 100000.
  EXPECT_LE(produced.load(), 10u + 4);

  seen.clear();
  EXPECT_THROW(ordered_pipeline<int>(
                   1000, 0,
                   [&](std::size_t i) {
                     // The producer's exception waits for its turn: items 0 to 49 reach the
                     // consumer first, then the caller gets it.
                     if (i == 50) throw std::length_error("item 50");
                     return static_cast<int>(i);
                   },
                   [&](std::size_t i, int&) {
                     seen.push_back(i);
                     return true;
                   }),
               std::length_error);
  ASSERT_EQ(seen.size(), 50u) << "every item before the failed one is consumed";
  EXPECT_EQ(seen.back(), 49u);

  // An exception from the consumer ends the run and reaches the caller too.
  EXPECT_THROW(ordered_pipeline<int>(
                   1000, 0, [](std::size_t i) { return static_cast<int>(i); },
                   [](std::size_t i, int&) -> bool {
                     if (i == 3) throw std::runtime_error("disk full");
                     return true;
                   }),
               std::runtime_error);
}

// Sixteen pipelines run inside pool tasks, and their producers start loops of their own. Each
// pipeline has to finish even when the pool's threads are all taken by the others.
TEST(OrderedPipeline, RunsInsideAPoolTask) {
  std::atomic<std::size_t> total{0};
  parallel_for(16, 1, [&](std::size_t begin, std::size_t) {
    std::size_t expected = 0;
    ordered_pipeline<std::size_t>(
        200, 0,
        [&](std::size_t i) {
          std::size_t inner = 0;
          // This loop adds nothing to the item; it is here only to nest one more level of pool
          // work.
          parallel_for(8, 1, [&](std::size_t, std::size_t) {});
          return i + begin + inner;
        },
        [&](std::size_t i, std::size_t& item) {
          EXPECT_EQ(item, i + begin);
          // Needs no lock, because a pipeline consumes on the thread that called it; only `total`
          // is shared between tasks.
          expected += item;
          return true;
        });
    total += expected;
  });
  std::size_t want = 0;
  // Each pipeline adds 0 to 199, which is 19900, and its own begin 200 times. Over begins 0 to 15
  // that makes 342400.
  for (std::size_t b = 0; b < 16; ++b) want += 200 * 199 / 2 + 200 * b;
  EXPECT_EQ(total, want);
}

// These need a process whose pool has not started yet (ctest runs each test in
// a process of its own).
#define REQUIRE_FRESH_POOL() \
  if (parallel_detail::pool_started()) GTEST_SKIP() << "the pool has started already in this process"

TEST(ParallelPool, WorksWithTheThreadsTheSystemGives) {
  REQUIRE_FRESH_POOL();
  // Must come before the first use of the pool, since the workers are started only once.
  parallel_detail::limit_thread_starts_for_test(1);
  if (thread_count() > 2) {
    // One worker and the caller, who works too, make two.
    EXPECT_EQ(pool_threads(), 2u);
  }
  std::atomic<std::size_t> sum{0};
  parallel_for(10000, 3, [&](std::size_t b, std::size_t e) { sum += e - b; });
  EXPECT_EQ(sum, 10000u);
  std::vector<int> order;
  ordered_pipeline<int>(
      100, 0, [](std::size_t i) { return static_cast<int>(i); },
      [&](std::size_t, int& item) {
        order.push_back(item);
        return true;
      });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// With no worker the caller has to produce and consume by itself; waiting for a worker would hang
// here.
TEST(ParallelPool, WorksWithNoWorkerAtAll) {
  REQUIRE_FRESH_POOL();
  parallel_detail::limit_thread_starts_for_test(0);
  EXPECT_EQ(pool_threads(), 1u);
  Threads threads;
  parallel_for(1000, 1, [&](std::size_t, std::size_t) { threads.note(); });
  EXPECT_EQ(threads.count(), 1u);
  std::size_t n = 0;
  EXPECT_TRUE(ordered_pipeline<int>(
      50, 0, [](std::size_t i) { return static_cast<int>(i); },
      [&](std::size_t i, int& item) { return static_cast<std::size_t>(item) == i && ++n > 0; }));
  EXPECT_EQ(n, 50u);
}

#if defined(__linux__)
// After fork the child has only the thread that called it. The pool's workers are gone although
// its memory still describes them, so the child must not wait for them.
TEST(ParallelPool, AForkedChildWorksOnItsOwnThread) {
  std::atomic<std::size_t> warm{0};
  parallel_for(1000, 1, [&](std::size_t, std::size_t) { ++warm; });  // the pool runs
  ASSERT_EQ(warm, 1000u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);  // a hang ends the child with SIGALRM
    // The child reports through its exit code only, since a test failure noted in its copy of the
    // memory would not reach the parent. It leaves with _exit, which skips exit handlers and the
    // output buffers copied from the parent.
    std::size_t sum = 0, next = 0;
    parallel_for(1000, 1, [&](std::size_t b, std::size_t e) { sum += e - b; });
    const bool all = ordered_pipeline<std::size_t>(
        300, 0, [](std::size_t i) { return i; },
        [&](std::size_t i, std::size_t& item) { return item == i && next++ == i; });
    ::_exit(sum == 1000 && all && next == 300 && pool_threads() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by the alarm or a crash did not exit normally, so this fails before the exit
  // code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's pool is untouched.
  parallel_for(1000, 1, [&](std::size_t, std::size_t) { ++warm; });
  EXPECT_EQ(warm, 2000u);
}

// The mask changes while the process runs, so thread_count() has to read it anew and not keep its
// first answer.
TEST(ParallelAffinity, ThreadCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int available = CPU_COUNT(&saved);
  EXPECT_EQ(thread_count(), static_cast<unsigned>(available));
  std::vector<int> cpus;
  // Takes the first two allowed CPUs, or the only one; CPU numbers need not begin at 0 or follow
  // each other.
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  cpu_set_t narrow;
  CPU_ZERO(&narrow);
  for (int c : cpus) CPU_SET(c, &narrow);
  ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
  EXPECT_EQ(thread_count(), cpus.size());
  // A pool started under the narrow mask has as many threads.
  if (!parallel_detail::pool_started()) {
    EXPECT_EQ(pool_threads(), cpus.size());
  }
  // Puts the full mask back, so later tests in the same process do not run on the narrow one.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Run by ctest under `taskset` with the mask's size in HOJINAVI_TEST_AFFINITY_THREADS.
TEST(ParallelAffinity, PoolFollowsTaskset) {
  const char* expected = std::getenv("HOJINAVI_TEST_AFFINITY_THREADS");
  if (expected == nullptr) GTEST_SKIP() << "run under taskset by ctest";
  const unsigned n = static_cast<unsigned>(std::stoul(expected));
  EXPECT_EQ(thread_count(), n);
  EXPECT_EQ(pool_threads(), n);
  // The pieces are long enough for the workers to join in, so a pool larger than the mask would
  // show more ids than n.
  Threads threads;
  parallel_for(4000, 1, [&](std::size_t, std::size_t) {
    threads.note();
    busy_for(std::chrono::microseconds(50));
  });
  EXPECT_LE(threads.count(), n);
}
#endif

}  // namespace
