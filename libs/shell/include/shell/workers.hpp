// The worker runtime behind App::spawn. A task runs on an idle worker when
// there is one and on a new thread otherwise, so a task that blocks (a request
// without time-out) occupies only its own worker and never delays another; a
// worker that finishes waits a while for the next task instead of ending, so
// calls in a row do not each pay for starting a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds linger = std::chrono::seconds(30));

  // Throws std::system_error when no worker is idle and no thread can be started.
  void submit(std::function<void()> task);
  // Workers waiting for a task.
  std::size_t idle() const;
  // Runs fn once the task on this thread has ended (a worker's task; at once
  // elsewhere): for clean-up that need not delay the task's answer.
  static void after_task(std::function<void()> fn);

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::chrono::milliseconds linger;
  };
  static void work(std::shared_ptr<Shared> s, std::function<void()> task);
  // Shared with the workers, which may outlive the pool.
  std::shared_ptr<Shared> s_;
};

}  // namespace shell
