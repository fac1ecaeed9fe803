#include "shell/workers.hpp"

#include <thread>

namespace shell {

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
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes now, not when the next one comes
    std::unique_lock lock(s->mu);
    ++s->idle;
    const bool woken = s->wake.wait_for(lock, s->linger, [&] { return !s->queue.empty(); });
    --s->idle;
    if (!woken) return;
    task = std::move(s->queue.front());
    s->queue.pop_front();
  }
}

}  // namespace shell
