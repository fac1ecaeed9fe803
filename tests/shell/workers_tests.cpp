#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/workers.hpp"

using namespace std::chrono_literals;

namespace {

// Polls for a state that the pool reaches on its own; false after five seconds.
template <class Pred>
bool eventually(Pred pred) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

std::thread::id run_and_wait(shell::WorkerPool& pool) {
  std::promise<std::thread::id> ran;
  pool.submit([&] { ran.set_value(std::this_thread::get_id()); });
  return ran.get_future().get();
}

}  // namespace

TEST(WorkerPool, ATaskReusesAnIdleWorkerAndABlockedOneGetsNoSuccessor) {
  shell::WorkerPool pool;
  const auto first = run_and_wait(pool);
  ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  EXPECT_EQ(run_and_wait(pool), first);

  // While a task blocks on its worker, the next one runs on another.
  ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  std::promise<void> release;
  std::promise<std::thread::id> blocked_on;
  pool.submit([&, gate = release.get_future().share()] {
    blocked_on.set_value(std::this_thread::get_id());
    gate.wait();
  });
  const auto blocked = blocked_on.get_future().get();
  EXPECT_NE(run_and_wait(pool), blocked);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.idle() == 2; }));
}

TEST(WorkerPool, IdleWorkersEndAfterTheirLinger) {
  shell::WorkerPool pool(20ms);
  run_and_wait(pool);
  run_and_wait(pool);
  EXPECT_TRUE(eventually([&] { return pool.idle() == 0; }));
  // A pool whose workers have gone starts a new one.
  run_and_wait(pool);
}

TEST(WorkerPool, CleanUpDeferredToTheEndOfTheTask) {
  shell::WorkerPool pool;
  std::atomic<bool> task_ended{false};
  std::promise<bool> ran_after_the_end;
  pool.submit([&] {
    shell::WorkerPool::after_task([&] { ran_after_the_end.set_value(task_ended.load()); });
    task_ended = true;  // the task's last step
  });
  EXPECT_TRUE(ran_after_the_end.get_future().get());
  // Off a worker it runs at once.
  bool now = false;
  shell::WorkerPool::after_task([&] { now = true; });
  EXPECT_TRUE(now);
}
