// The pool that runs the blocking part of slow commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "host/worker_pool.hpp"

using namespace std::chrono_literals;
using sorvel::host::WorkerPool;

namespace {

// A print job waits up to a minute for its outcome: a request submitted just
// after it must get a thread of its own, even when only one was idle.
TEST(WorkerPool, WorkDoesNotQueueBehindABlockedTaskWhileThePoolCanGrow) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WorkerPool pool(8);
    std::promise<void> warmed;
    pool.submit([&warmed] { warmed.set_value(); });
    warmed.get_future().wait();
    std::this_thread::sleep_for(10ms);  // the one thread goes back to waiting

    std::promise<void> second_ran;
    std::shared_future<void> ran = second_ran.get_future().share();
    std::promise<bool> first_saw_it;
    auto saw = first_saw_it.get_future();
    pool.submit([ran, &first_saw_it] { first_saw_it.set_value(ran.wait_for(10s) == std::future_status::ready); });
    pool.submit([&second_ran] { second_ran.set_value(); });
    ASSERT_TRUE(saw.get());
  }
}

TEST(WorkerPool, FinishesQueuedWorkBeforeItIsDestroyed) {
  int done = 0;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 5; ++i) pool.submit([&done] { ++done; });
  }
  EXPECT_EQ(done, 5);
}

}  // namespace
