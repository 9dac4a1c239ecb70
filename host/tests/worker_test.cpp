/*
 * Checks that a Worker runs posted tasks in order on a thread other than the caller's, and that
 * stopping it waits for the running task and drops the queued one. Promises and the stopping flag
 * order the threads, so no test relies on sleeping.
 */
#include "core/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::host {
namespace {

TEST(Worker, RunsTasksInOrderOffTheCallingThread) {
  Worker worker;
  std::mutex lock;
  std::vector<int> order;
  std::promise<std::thread::id> ran_on;
  for (int i = 0; i < 5; ++i)
    worker.post([&, i] {
      std::lock_guard guard(lock);
      order.push_back(i);
    });
  worker.post([&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  worker.stop();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Worker, StopWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
  Worker worker;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  std::atomic<int> later = 0;
  worker.post([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  });
  worker.post([&] { ++later; });
  started.get_future().wait();
  // stop() blocks until the running task ends, so it needs its own thread. Releasing the task only
  // after stopping() turns true keeps the queued one from starting first.
  std::thread stopper([&] { worker.stop(); });
  while (!worker.stopping()) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finished) << "stop() returned while a task was still running";
  worker.post([&] { ++later; });
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace lumora::host
