/*
 * Each submitted task gets a detached thread: an unclaimed idle worker if there is one, otherwise
 * a new thread. Workers wait out the linger time after a task and share one state by shared_ptr,
 * so it outlives the pool object while a worker runs.
 */
#include "shell/workers.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace shell {
namespace {

thread_local bool on_worker = false;
thread_local std::vector<std::function<void()>> deferred;

}  // namespace

void WorkerPool::after_task(std::function<void()> fn) {
  if (on_worker)
    deferred.push_back(std::move(fn));
  else
    fn();
}

WorkerPool::WorkerPool(std::chrono::milliseconds linger) : s_(std::make_shared<Shared>()) { s_->linger = linger; }

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mu);
    // Every queued task has an idle worker of its own.
    if (s_->idle > s_->queue.size()) {
      s_->queue.push_back(std::move(task));
      s_->wake.notify_one();
      return;
    }
  }
  std::thread(work, s_, std::move(task)).detach();
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(s_->mu);
  return s_->idle;
}

void WorkerPool::work(std::shared_ptr<Shared> s, std::function<void()> task) {
  on_worker = true;
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes now, not when the next one comes
    // The list is emptied before the calls, so a function that defers another does not change the
    // vector being walked.
    for (auto& fn : std::exchange(deferred, {})) fn();
    std::unique_lock lock(s->mu);
    ++s->idle;
    const bool woken = s->wake.wait_for(lock, s->linger, [&] { return !s->queue.empty(); });
    --s->idle;
    // The lock is held from the recount to here, so submit cannot queue a task for a worker that
    // is leaving.
    if (!woken) return;
    task = std::move(s->queue.front());
    s->queue.pop_front();
  }
}

}  // namespace shell
